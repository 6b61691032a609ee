// The DOS keyboard's codes as the form sees them (platform/dos/bios_keys.h).
#include "platform/dos/bios_keys.h"

#include <gtest/gtest.h>

namespace {

struct Mapping {
  uint16_t bios_code;  // as int 16h AH=10h delivers it
  Key key;             // what the form facility receives
  const char* why;
};

constexpr Mapping kMappings[] = {
  // The grey cursor block carries E0 where the keypad's keys carry 00.
    {0x51E0, keys::kPageDown,  "grey PgDn"                                         },
    {0x49E0, keys::kPageUp,    "grey PgUp"                                         },
    {0x47E0, keys::kHome,      "grey Home"                                         },
    {0x4FE0, keys::kEnd,       "grey End"                                          },
    {0x48E0, keys::kUp,        "grey Up"                                           },
    {0x50E0, keys::kDown,      "grey Down"                                         },
    {0x4BE0, keys::kLeft,      "grey Left"                                         },
    {0x4DE0, keys::kRight,     "grey Right"                                        },
    {0x52E0, keys::kInsert,    "grey Ins"                                          },
    {0x53E0, keys::kDelete,    "grey Del"                                          },
    {0x77E0, keys::kCtrlHome,  "grey Ctrl-Home"                                    },
    {0x75E0, keys::kCtrlEnd,   "grey Ctrl-End"                                     },
 // The keypad's own keys and the rest pass unchanged.
    {0x5100, keys::kPageDown,  "keypad PgDn"                                       },
    {0x7700, keys::kCtrlHome,  "keypad Ctrl-Home"                                  },
    {0x2E00, keys::kAltC,      "Alt-C"                                             },
    {0x2E03, keys::kCtrlC,     "Ctrl-C"                                            },
    {0x1F13, keys::kCtrlS,     "Ctrl-S"                                            },
    {0x1117, keys::kCtrlW,     "Ctrl-W"                                            },
    {0x011B, keys::kEscape,    "Esc"                                               },
    {0x1C0D, keys::kEnter,     "Enter"                                             },
    {0x0E08, keys::kBackspace, "Backspace"                                         },
    {0x0231, 0x0231,           "the digit 1"                                       },
    {0x0000, keys::kNone,      "Ctrl-Break leaves 0000, which the facility ignores"},
 // E0 as a character, not a mark: Alt+224 on the keypad gives scan code 00.
    {0x00E0, 0x00E0,           "the character E0"                                  },
 // The grey keypad's Enter has scan code E0 and still types CR.
    {0xE00D, 0xE00D,           "keypad Enter, told by its character"               },
};

TEST(BiosKeys, EnhancedCodesBecomeFormKeys) {
  for (const Mapping& m : kMappings) {
    EXPECT_EQ(bios_keys::from_enhanced(m.bios_code), m.key) << m.why;
  }
}

// The form tells keys that type a character by the character alone, so the
// keypad's Enter (scan code E0, not 1C) still moves to the next field.
TEST(BiosKeys, KeypadEnterIsEnter) {
  EXPECT_TRUE(keys::matches(bios_keys::from_enhanced(0xE00D), keys::kEnter));
}

}  // namespace
