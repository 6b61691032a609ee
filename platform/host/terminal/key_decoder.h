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
  // Once the wait for a lone Esc is over, whatever is unfinished is decided:
  // a lone Esc is the Esc key, anything else (a sequence cut off, one being
  // skipped, a terminal's reply that never ended) is dropped.
  void wait(int64_t elapsed_us);

  bool has_key() const { return !keys_.empty(); }
  Key take_key();

  // Microseconds until what is unfinished is decided; -1 when nothing is.
  int64_t us_until_decision() const;

 private:
  enum class Scan : uint8_t;
  struct Match;
  enum class Skip : uint8_t;

  Match scan(std::string_view bytes) const;
  void decide(std::string_view bytes);
  void settle();
  void take(uint8_t byte);
  bool skip(uint8_t byte);
  bool skip_string(uint8_t byte);
  bool continues_a_character() const;
  bool unfinished() const;
  void forget_unfinished();

  std::string pending_;           // bytes of a sequence not yet complete
  Skip skipping_{};               // what is being skipped, byte by byte
  bool string_escape_ = false;    // in a string, an Esc came: a backslash next ends it
  uint8_t string_utf8_left_ = 0;  // in a string, continuation bytes of a character due
  uint8_t string_last_byte_ = 0;  // in a string, the byte skipped last
  int64_t quiet_us_ = 0;          // time since the last byte, while something is unfinished
  std::deque<Key> keys_;          // decoded and not yet taken, oldest first
};
