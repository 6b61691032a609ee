// The terminal's key decoder: bytes as the terminal sends them in, BIOS key
// values out. It holds no file descriptor and reads no clock: the caller
// feeds it the bytes it read and tells it how much time passed, so a lone
// Esc (decided by a short wait for a following byte) is tested exactly.
#pragma once

#include <stdint.h>

#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "forms/keys.h"

// One row of the sequence table: the bytes a terminal sends for a key.
struct KeySequence {
  std::string_view bytes;
  Key key;
};

// Every fixed sequence the decoder knows (key_sequences.cpp). Modifier forms
// (CSI 1;<m>X and CSI <n>;<m>~) are decoded from these rows too.
std::span<const KeySequence> key_sequences();

class KeyDecoder {
 public:
  // How long a lone Esc waits for a byte that would make it a sequence.
  static constexpr int64_t kLoneEscapeWaitUs = 25000;

  // A byte arrived: it completes, extends or starts a sequence.
  void feed(uint8_t byte);
  void feed(std::string_view bytes);

  // `elapsed_us` passed since the last feed or wait with no byte arriving.
  // Once the wait for a lone Esc is over, an incomplete sequence is decided:
  // a lone Esc is the Esc key, anything else is dropped.
  void wait(int64_t elapsed_us);

  bool has_key() const { return !keys_.empty(); }
  Key take_key();

  // Microseconds until an incomplete sequence is decided; -1 when none is held.
  int64_t us_until_decision() const;

 private:
  enum class Scan : uint8_t;
  struct Match;

  Match scan(std::string_view bytes) const;
  void decide(std::string_view bytes);
  void settle();

  std::string pending_;      // bytes of a sequence not yet complete
  bool discarding_ = false;  // skipping an over-long sequence to its last byte
  int64_t quiet_us_ = 0;     // time since the last byte, while bytes are pending
  std::deque<Key> keys_;     // decoded and not yet taken, oldest first
};
