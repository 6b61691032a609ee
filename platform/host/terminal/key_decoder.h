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
#include <utility>
#include <vector>

#include "forms/keys.h"

// One row of the sequence table: the bytes a terminal sends for a key.
struct KeySequence {
  std::string_view bytes;
  Key key;
};

// Every fixed sequence the decoder knows (key_sequences.cpp). Modifier forms
// (CSI 1;<m>X and CSI <n>;<m>~) are decoded from these rows too.
std::span<const KeySequence> key_sequences();

// A key as one terminal's own description says it sends it: two bytes or more, of the forms
// the decoder reads (ESC and a byte, a CSI or SS3 sequence). kNone for a key the form has no
// use for, so that its bytes never stand for another key.
struct TerminalKey {
  std::string bytes;
  Key key;
};

// How the terminal sends what lies beyond ASCII; the locale tells (the decoder reads none).
enum class InputEncoding : uint8_t {
  kUtf8,      // as UTF-8: a byte from C2 to F4 starts a character of two to four bytes
  kEightBit,  // a byte each: Meta (Alt) with a key sets the eighth bit, Alt-c is E3
};

class KeyDecoder {
 public:
  // How long a lone Esc waits for a byte that would make it a sequence.
  static constexpr int64_t kLoneEscapeWaitUs = 25000;

  // A UTF-8 lead byte that no continuation follows within that wait is no character but an
  // eighth-bit Meta key from a terminal that is not UTF-8, whatever the locale said.
  // `terminal_keys` come before the table: where they and a row of it differ, the terminal
  // knows best what its keys send.
  explicit KeyDecoder(InputEncoding encoding = InputEncoding::kUtf8,
                      std::vector<TerminalKey> terminal_keys = {})
      : encoding_(encoding), terminal_keys_(std::move(terminal_keys)) {}

  // A byte arrived: it completes, extends or starts a sequence.
  void feed(uint8_t byte);
  void feed(std::string_view bytes);

  // `elapsed_us` passed since the last feed or wait with no byte arriving.
  // Once the wait for a lone Esc is over, whatever is unfinished is decided:
  // a lone Esc is the Esc key, a lone UTF-8 lead byte its Meta key, anything
  // else (a sequence cut off, one being skipped, a terminal's reply that
  // never ended) is dropped.
  void wait(int64_t elapsed_us);

  bool has_key() const { return !keys_.empty(); }
  Key take_key();

  // Microseconds until what is unfinished is decided; -1 when nothing is.
  int64_t us_until_decision() const;

 private:
  // Where the decoder stands between two bytes. Every byte moves it from one state to the
  // next; the bytes of a key in progress wait in `pending_` (states kEscape, kControlSequence
  // and kCharacter), what is never a key is skipped without keeping it.
  enum class State : uint8_t {
    kGround,            // nothing held: the next byte is a key or starts one
    kEscape,            // an Esc: the Esc key, Alt with a key, or a sequence's start
    kControlSequence,   // ESC [ or ESC O and what followed, up to the final byte
    kCharacter,         // the first bytes of a UTF-8 character
    kOverlongSequence,  // a sequence longer than any key, skipped to its final byte
    kString,            // a terminal's string (OSC, DCS, APC, PM, SOS), skipped to its end
    kStringCharacter,   // in a string, a UTF-8 character's first bytes
    kStringEscape,      // in a string, an Esc: a backslash next ends the string
  };

  void take(uint8_t byte);
  void ground(uint8_t byte);
  void escape(uint8_t byte);
  void control_sequence(uint8_t byte);
  void character(uint8_t byte);
  void overlong_sequence(uint8_t byte);
  void string(uint8_t byte);
  void string_character(uint8_t byte);
  void string_escape(uint8_t byte);
  void decide(std::string_view bytes);
  void decide_pending();
  void decide_meta(uint8_t byte);
  bool starts_a_character(uint8_t byte) const;
  void start_again_with(uint8_t byte);
  bool continues_a_character() const;

  InputEncoding encoding_;
  std::vector<TerminalKey> terminal_keys_;  // the terminal's own, looked at before the table
  State state_ = State::kGround;
  std::string pending_;                   // the bytes of the key in progress
  uint8_t string_lead_ = 0;               // in a string's character: its first byte
  uint8_t string_continuations_due_ = 0;  // ... and how many bytes of it are still to come
  int64_t quiet_us_ = 0;                  // time since the last byte, while not in kGround
  std::deque<Key> keys_;                  // decoded and not yet taken, oldest first
};
