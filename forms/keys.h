// Key values: the PC BIOS's 16-bit keyboard codes, scan code in the high byte
// and character in the low byte. The DOS keyboard delivers them as they are,
// the terminal decoder produces them, and tests name them from this list.
#pragma once

#include <stdint.h>

using Key = uint16_t;

namespace keys {

constexpr Key kNone = 0x0000;  // what Ctrl-Break leaves in the buffer

constexpr Key kEnter = 0x1C0D;
constexpr Key kEscape = 0x011B;
constexpr Key kBackspace = 0x0E08;
constexpr Key kTab = 0x0F09;
constexpr Key kShiftTab = 0x0F00;

constexpr Key kUp = 0x4800;
constexpr Key kDown = 0x5000;
constexpr Key kLeft = 0x4B00;
constexpr Key kRight = 0x4D00;
constexpr Key kHome = 0x4700;
constexpr Key kEnd = 0x4F00;
constexpr Key kPageUp = 0x4900;
constexpr Key kPageDown = 0x5100;
constexpr Key kInsert = 0x5200;
constexpr Key kDelete = 0x5300;
constexpr Key kCtrlHome = 0x7700;
constexpr Key kCtrlEnd = 0x7500;
constexpr Key kCtrlLeft = 0x7300;
constexpr Key kCtrlRight = 0x7400;

constexpr Key kAltC = 0x2E00;
constexpr Key kCtrlC = 0x2E03;
constexpr Key kCtrlS = 0x1F13;
constexpr Key kCtrlU = 0x1615;
constexpr Key kCtrlW = 0x1117;
constexpr Key kCtrlY = 0x1519;

// The character a key types, or 0 for an extended key.
constexpr uint8_t character_of(Key key) { return static_cast<uint8_t>(key & 0xFF); }

// The scan code: which physical key it was.
constexpr uint8_t scan_code_of(Key key) { return static_cast<uint8_t>(key >> 8); }

// A printable character as the BIOS would deliver it. The scan code carries
// nothing the form looks at, so the character alone is enough.
constexpr Key from_character(char c) { return static_cast<Key>(static_cast<uint8_t>(c)); }

// Whether a typed key is the named one. A key that types a character is told
// by its character alone (Ctrl-S is 0x13 whatever scan code came with it);
// an extended key by its whole code.
constexpr bool matches(Key typed, Key named) {
  return character_of(named) != 0 ? character_of(typed) == character_of(named) : typed == named;
}

}  // namespace keys
