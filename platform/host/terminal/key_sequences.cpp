// The one table of what terminals send, as seen on xterm, tmux, rxvt, st and the
// Linux console; a terminal's terminfo entry may add its own keys beside it. Printable ASCII types
// itself and needs no row; a sequence that is in no row (and is not a modifier form of one) is
// dropped whole, as is what a terminal sends that is never a key (its replies, mouse reports),
// which the decoder knows by its form.
#include "platform/host/terminal/key_decoder.h"

namespace {

using namespace std::string_view_literals;

// clang-format off
constexpr KeySequence kKeySequences[] = {
    // Cursor keys, in normal (CSI) and application (SS3) cursor mode.
    {"\x1b[A"sv,    keys::kUp       },
    {"\x1b[B"sv,    keys::kDown     },
    {"\x1b[C"sv,    keys::kRight    },
    {"\x1b[D"sv,    keys::kLeft     },
    {"\x1bOA"sv,    keys::kUp       },
    {"\x1bOB"sv,    keys::kDown     },
    {"\x1bOC"sv,    keys::kRight    },
    {"\x1bOD"sv,    keys::kLeft     },
    // Home and End in their four spellings: xterm CSI and SS3, VT220, rxvt.
    {"\x1b[H"sv,    keys::kHome     },
    {"\x1bOH"sv,    keys::kHome     },
    {"\x1b[1~"sv,   keys::kHome     }, // the Linux console, tmux
    {"\x1b[7~"sv,   keys::kHome     }, // rxvt
    {"\x1b[F"sv,    keys::kEnd      },
    {"\x1bOF"sv,    keys::kEnd      },
    {"\x1b[4~"sv,   keys::kEnd      },
    {"\x1b[8~"sv,   keys::kEnd      },
    {"\x1b[7^"sv,   keys::kCtrlHome }, // rxvt marks Ctrl with ^ instead of a modifier
    {"\x1b[8^"sv,   keys::kCtrlEnd  },
    // The editing block.
    {"\x1b[2~"sv,   keys::kInsert   },
    {"\x1b[3~"sv,   keys::kDelete   },
    {"\x1b[4h"sv,   keys::kInsert   }, // st while its keypad is not transmitting: "insert on"
    {"\x1b[P"sv,    keys::kDelete   }, // ... "delete a character"
    {"\x1b[2K"sv,   keys::kDelete   }, // ... Shift-Del, "erase the line"
    {"\x1b[5~"sv,   keys::kPageUp   },
    {"\x1b[6~"sv,   keys::kPageDown },
    {"\x1b[Z"sv,    keys::kShiftTab },
    {"\x1b\t"sv,    keys::kShiftTab }, // the Linux console
    // Alt-C: an Esc prefix from most terminals, the eighth bit set (and
    // encoded as UTF-8) from Debian's xterm. Where the terminal is not UTF-8,
    // the eighth bit set on one byte (E3) stands for Esc and the byte's seven
    // bits, and takes its key from the Esc row.
    {"\033c"sv,     keys::kAltC     },
    {"\033C"sv,     keys::kAltC     },
    {"\xc3\xa3"sv,  keys::kAltC     }, // U+00E3, 'c' | 0x80
    {"\xc3\x83"sv,  keys::kAltC     }, // U+00C3, 'C' | 0x80
    // The keypad in application mode (DECKPAM), each key as the BIOS gives it with Num
    // Lock on: the character with the keypad's own scan code, E0 for the keys a PC keypad
    // added. In numeric mode the keypad sends plain characters, its Enter a CR.
    {"\x1bOM"sv,    0xE00D          }, // Enter (terminfo kent)
    {"\x1bOj"sv,    0x372A          }, // *
    {"\x1bOk"sv,    0x4E2B          }, // +
    {"\x1bOl"sv,    0x332C          }, // , a PC keypad lacks: the main keyboard's comma
    {"\x1bOm"sv,    0x4A2D          }, // -
    {"\x1bOn"sv,    0x532E          }, // .
    {"\x1bOo"sv,    0xE02F          }, // /
    {"\x1bOp"sv,    0x5230          }, // 0
    {"\x1bOq"sv,    0x4F31          }, // 1
    {"\x1bOr"sv,    0x5032          }, // 2
    {"\x1bOs"sv,    0x5133          }, // 3
    {"\x1bOt"sv,    0x4B34          }, // 4
    {"\x1bOu"sv,    0x4C35          }, // 5
    {"\x1bOv"sv,    0x4D36          }, // 6
    {"\x1bOw"sv,    0x4737          }, // 7
    {"\x1bOx"sv,    0x4838          }, // 8
    {"\x1bOy"sv,    0x4939          }, // 9
    // Esc on its own, once no byte followed it in time.
    {"\x1b"sv,      keys::kEscape   },
    // Keys that send one control byte.
    {"\r"sv,        keys::kEnter    },
    {"\n"sv,        keys::kEnter    }, // Ctrl-J, and Enter where ICRNL was left on
    {"\t"sv,        keys::kTab      },
    {"\x7f"sv,      keys::kBackspace},
    {"\x08"sv,      keys::kBackspace}, // Ctrl-H, what some terminals send for Backspace
    // Ctrl with a letter: the BIOS pairs the control character with the
    // letter's scan code.
    {"\x01"sv,      0x1E01          },
    {"\x02"sv,      0x3002          },
    {"\x03"sv,      keys::kCtrlC    },
    {"\x04"sv,      0x2004          },
    {"\x05"sv,      0x1205          },
    {"\x06"sv,      0x2106          },
    {"\x07"sv,      0x2207          },
    {"\x0b"sv,      0x250B          },
    {"\x0c"sv,      0x260C          },
    {"\x0e"sv,      0x310E          },
    {"\x0f"sv,      0x180F          },
    {"\x10"sv,      0x1910          },
    {"\x11"sv,      0x1011          },
    {"\x12"sv,      0x1312          },
    {"\x13"sv,      keys::kCtrlS    },
    {"\x14"sv,      0x1414          },
    {"\x15"sv,      keys::kCtrlU    },
    {"\x16"sv,      0x2F16          },
    {"\x17"sv,      keys::kCtrlW    },
    {"\x18"sv,      0x2D18          },
    {"\x19"sv,      keys::kCtrlY    },
    {"\x1a"sv,      0x2C1A          },
    {"\x1c"sv,      0x2B1C          }, // Ctrl-Backslash
    {"\x1d"sv,      0x1B1D          }, // Ctrl-]
    {"\x1e"sv,      0x071E          }, // Ctrl-^
    {"\x1f"sv,      0x0C1F          }, // Ctrl-_
};
// clang-format on

}  // namespace

std::span<const KeySequence> key_sequences() { return kKeySequences; }
