#include "platform/host/terminal/terminal_keyboard.h"

#include <stddef.h>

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
    {capability::kKeyUp,        keys::kUp       },
    {capability::kKeyDown,      keys::kDown     },
    {capability::kKeyLeft,      keys::kLeft     },
    {capability::kKeyRight,     keys::kRight    },
    {capability::kKeyHome,      keys::kHome     },
    {capability::kKeyEnd,       keys::kEnd      },
    {capability::kKeyPageUp,    keys::kPageUp   },
    {capability::kKeyPageDown,  keys::kPageDown },
    {capability::kKeyInsert,    keys::kInsert   },
    {capability::kKeyDelete,    keys::kDelete   },
    {capability::kKeyBackTab,   keys::kShiftTab },
    {capability::kKeyEnter,     0xE00D          }, // the keypad's Enter, as the BIOS gives it
    {capability::kKeyBackspace, keys::kBackspace},
    {capability::kKeyF0,        keys::kNone     },
    {capability::kKeyF0 + 1,    keys::kNone     },
    {capability::kKeyF0 + 2,    keys::kNone     },
    {capability::kKeyF0 + 3,    keys::kNone     },
    {capability::kKeyF0 + 4,    keys::kNone     },
    {capability::kKeyF0 + 5,    keys::kNone     },
    {capability::kKeyF0 + 6,    keys::kNone     },
    {capability::kKeyF0 + 7,    keys::kNone     },
    {capability::kKeyF0 + 8,    keys::kNone     },
    {capability::kKeyF0 + 9,    keys::kNone     },
    {capability::kKeyF0 + 10,   keys::kNone     },
    {capability::kKeyF11,       keys::kNone     },
    {capability::kKeyF11 + 1,   keys::kNone     },
};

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

}  // namespace

TerminalKeyboard keyboard_of(const std::optional<TerminfoEntry>& entry) {
  TerminalKeyboard keyboard;
  if (!entry) return keyboard;
  for (const KeyCapability& capability : kKeyCapabilities) {
    const std::optional<std::string_view> bytes = entry->string(capability.index);
    // A key of one byte is a control character, which the table reads as the key it is on
    // every terminal: many old entries give Ctrl-H as the Left key, Ctrl-J as Down.
    if (!bytes || bytes->size() < 2) continue;
    keyboard.keys.push_back(TerminalKey{without_padding(*bytes), capability.key});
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
