// The BIOS's enhanced keyboard codes as the form expects them. Pure, so the
// host's unit tests check the same function the DOS program runs.
#pragma once

#include <stdint.h>

#include "forms/keys.h"

namespace bios_keys {

// int 16h AH=10h marks the grey cursor block (the keys beside the numeric
// keypad) with E0 in the character byte, where the keypad's own keys and the
// old AH=00h service give 00.
constexpr uint8_t kGreyKeyMark = 0xE0;

// A key code from int 16h AH=10h/11h, as a Key. The grey keys become the
// keypad keys they duplicate; a real character E0 (typed as Alt+224, scan
// code 00) stays a character. Ctrl-Break's 0000 passes through as
// keys::kNone, which the form facility ignores.
constexpr Key from_enhanced(uint16_t bios_code) {
  const bool grey_key =
      keys::character_of(bios_code) == kGreyKeyMark && keys::scan_code_of(bios_code) != 0;
  return grey_key ? static_cast<Key>(bios_code & 0xFF00) : bios_code;
}

static_assert(from_enhanced(0x51E0) == keys::kPageDown);
static_assert(from_enhanced(0x77E0) == keys::kCtrlHome);
static_assert(from_enhanced(0x2E00) == keys::kAltC);
static_assert(from_enhanced(0x00E0) == 0x00E0, "Alt+224 types the character E0");
static_assert(from_enhanced(0x0000) == keys::kNone);

}  // namespace bios_keys
