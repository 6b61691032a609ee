// What the terminal's terminfo entry says of its keyboard: the bytes each key the form
// takes sends, and how the keypad is put in the mode those bytes belong to (smkx) and back
// (rmkx), as every program that reads terminfo does. The decoder's own table of known
// sequences still reads every terminal; the entry adds what only this terminal sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/terminfo.h"

namespace terminal {

struct TerminalKeyboard {
  std::vector<TerminalKey> keys;  // the entry's key strings of two bytes or more
  std::string keypad_transmit;    // smkx, padding removed; empty when the entry has none
  std::string keypad_local;       // rmkx, likewise; both are given, or neither
};

// The keyboard of `entry`; of no entry, nothing beyond the decoder's table.
TerminalKeyboard keyboard_of(const std::optional<TerminfoEntry>& entry);

}  // namespace terminal
