#include "platform/host/terminal/terminal_keyboard.h"

#include <stddef.h>

#include <string_view>

namespace terminal {
namespace {

struct KeyCapability {
  size_t index;
  Key key;
};

// The entry's strings for the keys the form takes. A function key, which the form has no
// use for, is read too, as no key: where a terminal sends for it what the decoder's table
// takes for another key (an F4 of ESC [ P), the terminal's own word holds.
constexpr KeyCapability kKeyCapabilities[] = {
    {capability::kKeyUp,            keys::kUp       },
    {capability::kKeyDown,          keys::kDown     },
    {capability::kKeyLeft,          keys::kLeft     },
    {capability::kKeyRight,         keys::kRight    },
    {capability::kKeyHome,          keys::kHome     },
    {capability::kKeyEnd,           keys::kEnd      },
    {capability::kKeyPageUp,        keys::kPageUp   },
    {capability::kKeyPageDown,      keys::kPageDown },
    {capability::kKeyInsert,        keys::kInsert   },
    {capability::kKeyDelete,        keys::kDelete   },
    {capability::kKeyBackTab,       keys::kShiftTab },
    {capability::kKeyEnter,         0xE00D          }, // the keypad's Enter, as the BIOS gives it
    {capability::kKeyBackspace,     keys::kBackspace},
 // With Shift, which changes nothing here, as on the PC.
    {capability::kKeyShiftDelete,   keys::kDelete   },
    {capability::kKeyShiftEnd,      keys::kEnd      },
    {capability::kKeyShiftHome,     keys::kHome     },
    {capability::kKeyShiftInsert,   keys::kInsert   },
    {capability::kKeyShiftLeft,     keys::kLeft     },
    {capability::kKeyShiftPageDown, keys::kPageDown },
    {capability::kKeyShiftPageUp,   keys::kPageUp   },
    {capability::kKeyShiftRight,    keys::kRight    },
    {capability::kKeyF0,            keys::kNone     },
    {capability::kKeyF0 + 1,        keys::kNone     },
    {capability::kKeyF0 + 2,        keys::kNone     },
    {capability::kKeyF0 + 3,        keys::kNone     },
    {capability::kKeyF0 + 4,        keys::kNone     },
    {capability::kKeyF0 + 5,        keys::kNone     },
    {capability::kKeyF0 + 6,        keys::kNone     },
    {capability::kKeyF0 + 7,        keys::kNone     },
    {capability::kKeyF0 + 8,        keys::kNone     },
    {capability::kKeyF0 + 9,        keys::kNone     },
    {capability::kKeyF0 + 10,       keys::kNone     },
    {capability::kKeyF11,           keys::kNone     },
    {capability::kKeyF11 + 1,       keys::kNone     },
};

struct ExtendedKeyCapability {
  std::string_view name;
  Key key;
};

// The keys with Ctrl that the form takes, which terminfo names only among the extended
// capabilities (xterm's names, which others follow).
constexpr ExtendedKeyCapability kExtendedKeyCapabilities[] = {
    {"kHOM5", keys::kCtrlHome },
    {"kEND5", keys::kCtrlEnd  },
    {"kLFT5", keys::kCtrlLeft },
    {"kRIT5", keys::kCtrlRight},
};

// The 8-bit controls CSI and SS3 that an entry may begin a key with: the decoder reads them
// as the Esc sequences they stand for, and so are they kept.
constexpr char kEightBitCsi = '\x9b';
constexpr char kEightBitSs3 = '\x8f';

// A string as the terminal gets it: terminfo's padding, `$<` a delay `>`, is for the
// library's output routine to turn into a wait, never bytes to send.
std::string without_padding(std::string_view text) {
  std::string bytes;
  while (!text.empty()) {
    const size_t padding = text.find("$<");
    const size_t padding_end =
        padding == std::string_view::npos ? padding : text.find('>', padding);
    if (padding_end == std::string_view::npos) {
      bytes += text;
      break;
    }
    bytes += text.substr(0, padding);
    text.remove_prefix(padding_end + 1);
  }
  return bytes;
}

// A key's bytes as the decoder reads them.
std::string key_bytes(std::string_view text) {
  std::string bytes = without_padding(text);
  if (bytes.starts_with(kEightBitCsi)) bytes.replace(0, 1, "\x1b[");
  if (bytes.starts_with(kEightBitSs3)) bytes.replace(0, 1, "\x1bO");
  return bytes;
}

// A key of one byte is a control character, which the table reads as the key it is on every
// terminal: many old entries give Ctrl-H as the Left key, Ctrl-J as Down.
void add_key(TerminalKeyboard& keyboard, std::optional<std::string_view> text, Key key) {
  if (text && text->size() >= 2) keyboard.keys.push_back(TerminalKey{key_bytes(*text), key});
}

}  // namespace

TerminalKeyboard keyboard_of(const std::optional<TerminfoEntry>& entry) {
  TerminalKeyboard keyboard;
  if (!entry) return keyboard;
  for (const KeyCapability& capability : kKeyCapabilities) {
    add_key(keyboard, entry->string(capability.index), capability.key);
  }
  for (const ExtendedKeyCapability& capability : kExtendedKeyCapabilities) {
    add_key(keyboard, entry->extended_string(capability.name), capability.key);
  }
  const auto transmit = entry->string(capability::kKeypadTransmit);
  const auto local = entry->string(capability::kKeypadLocal);
  if (transmit && local) {
    keyboard.keypad_transmit = without_padding(*transmit);
    keyboard.keypad_local = without_padding(*local);
  }
  return keyboard;
}

}  // namespace terminal
