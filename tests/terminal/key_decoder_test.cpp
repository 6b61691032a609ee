// The key decoder: what terminals send, fed as bytes with time, to BIOS keys.
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Feeds a decoder byte strings and passes of time, then compares the keys it hands out with
// hand-written expectations. Time is only an argument to wait(), so a test can stop one
// microsecond short of a decision. Where just the result matters, decode() feeds, waits and drains
// a fresh decoder; tests of timing or recovery keep their own decoder and look at has_key() and
// us_until_decision() between steps. The accepted table is run whole, byte by byte and as
// eight-bit input, the garbage table with and without a wait before the next digit. The timed
// boundaries are written relative to this constant.
constexpr int64_t kEscWaitUs = KeyDecoder::kLoneEscapeWaitUs;

// Empties the decoder's queue but leaves the rest of its state alone, so a test can drain, feed
// more and drain again: a second call returns just the keys that came since the first. has_key()
// is asked before each take_key(), so an empty queue gives an empty vector.
std::vector<Key> keys_from(KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (decoder.has_key()) keys.push_back(decoder.take_key());
  return keys;
}

// Feeds `bytes` in one read, then lets the lone-Esc wait run out.
std::vector<Key> decode(const std::string& bytes) {
  // A new decoder for each call, so nothing held from one string can leak into the next. It is
  // built without an encoding and reads UTF-8, as the C3 A3 row for Alt-c needs; the eight-bit
  // tests name their encoding.
  KeyDecoder decoder;
  decoder.feed(bytes);
  // Without this wait a lone Esc or a lone lead byte would still be held, and the result would be
  // empty. Input that is already complete is not changed by it.
  decoder.wait(kEscWaitUs);
  return keys_from(decoder);
}

// One input that must give exactly one key.
struct SequenceCase {
  // A hex escape takes in all the hex digits that follow it, so a byte before a character such as
  // A, c or 5 is written as two joined literals: "\x9b" "A" is two bytes, while "\x9bA" would be a
  // single escape out of range. A plain literal also ends at its first NUL, so a row with a NUL
  // byte needs the s suffix.
  std::string bytes;
  // The low byte is the character, if the key has one, and the high byte tells apart keys that
  // share it: the digit 0 is 0x0030 and the keypad's 0 is 0x5230, both with 0x30 below. Alt-Home,
  // 0x9700, has no character.
  Key key;
  const char* what;
};

// Every sequence the program accepts, written out here on their own rather
// than taken from the decoder's table. Aligned by hand, as clang-format would
// break every joined literal in two.
// clang-format off
const SequenceCase kAccepted[] = {
    {"\x1b[A",    keys::kUp,        "Up, CSI"                         },
    {"\x1b[B",    keys::kDown,      "Down, CSI"                       },
    {"\x1b[C",    keys::kRight,     "Right, CSI"                      },
    {"\x1b[D",    keys::kLeft,      "Left, CSI"                       },
    {"\x1bOA",    keys::kUp,        "Up, application cursor mode"     },
    {"\x1bOB",    keys::kDown,      "Down, SS3"                       },
    {"\x1bOC",    keys::kRight,     "Right, SS3"                      },
    {"\x1bOD",    keys::kLeft,      "Left, SS3"                       },
    {"\x1b[H",    keys::kHome,      "Home, xterm"                     },
    {"\x1bOH",    keys::kHome,      "Home, xterm application mode"    },
    {"\x1b[1~",   keys::kHome,      "Home, tmux and the Linux console"},
    {"\x1b[7~",   keys::kHome,      "Home, rxvt"                      },
    {"\x1b[F",    keys::kEnd,       "End, xterm"                      },
    {"\x1bOF",    keys::kEnd,       "End, SS3"                        },
    {"\x1b[4~",   keys::kEnd,       "End, VT220"                      },
    {"\x1b[8~",   keys::kEnd,       "End, rxvt"                       },
    {"\x1b[1;5H", keys::kCtrlHome,  "Ctrl-Home, xterm"                },
    {"\x1b[1;5F", keys::kCtrlEnd,   "Ctrl-End, xterm"                 },
    {"\x1b[1;6H", keys::kCtrlHome,  "Ctrl-Shift-Home counts as Ctrl"  },
    {"\x1b[1;7F", keys::kCtrlEnd,   "Ctrl-Alt-End counts as Ctrl"     },
    {"\x1b[1;5~", keys::kCtrlHome,  "Ctrl-Home, VT220 form"           },
    {"\x1b[4;5~", keys::kCtrlEnd,   "Ctrl-End, VT220 form"            },
    {"\x1b[7^",   keys::kCtrlHome,  "Ctrl-Home, rxvt"                 },
    {"\x1b[8^",   keys::kCtrlEnd,   "Ctrl-End, rxvt"                  },
    {"\x1bO5H",   keys::kCtrlHome,  "Ctrl-Home, old xterm SS3 form"   },
    {"\x1b[1;2H", keys::kHome,      "Shift alone changes nothing"     },
    {"\x1b[1;3H", 0x9700,           "Alt-Home"                        },
    {"\x1b[1;5C", keys::kCtrlRight, "Ctrl-Right"                      },
    {"\x1b[1;5D", keys::kCtrlLeft,  "Ctrl-Left"                       },
    {"\x1b[1;8H", keys::kCtrlHome,  "Ctrl-Alt-Shift-Home counts as Ctrl"},
    {"\x1b[1;16F", keys::kCtrlEnd,  "Ctrl-End with every modifier held"},
    {"\x1b[3;8~", 0x9300,           "Ctrl-Alt-Shift-Del counts as Ctrl"},
    {"\x1b[1;4H", 0x9700,           "Alt-Shift-Home counts as Alt"    },
    {"\x1b[1;5A", 0x8D00,           "Ctrl-Up"                         },
    {"\x1b[5;5~", 0x8400,           "Ctrl-PgUp"                       },
    {"\x1b[6;5~", 0x7600,           "Ctrl-PgDn"                       },
    {"\x1b[3;5~", 0x9300,           "Ctrl-Del"                        },
    {"\x1b[2~",   keys::kInsert,    "Ins"                             },
    {"\x1b[3~",   keys::kDelete,    "Del"                             },
    {"\x1b[P",    keys::kDelete,    "Del, st before the keypad transmits"},
    {"\x1b[4h",   keys::kInsert,    "Ins, st before the keypad transmits"},
    {"\x1b[2K",   keys::kDelete,    "Shift-Del, st likewise"          },
    {"\x1b[5~",   keys::kPageUp,    "PgUp"                            },
    {"\x1b[6~",   keys::kPageDown,  "PgDn"                            },
    {"\x1b[Z",    keys::kShiftTab,  "Shift-Tab"                       },
    {"\x1b\t",    keys::kShiftTab,  "Shift-Tab, the Linux console"    },
    {"\x9b" "A",  keys::kUp,        "Up, 8-bit CSI"                   },
    {"\xc2\x9b" "A", keys::kUp,     "Up, 8-bit CSI as UTF-8"          },
    {"\x8f" "H",  keys::kHome,      "Home, 8-bit SS3"                 },
    {"\xc2\x9b" "1;5H", keys::kCtrlHome, "Ctrl-Home, 8-bit CSI as UTF-8"},
    {"\033c",     keys::kAltC,      "Alt-c, Esc prefix"               },
    {"\033C",     keys::kAltC,      "Alt-C (shifted), Esc prefix"     },
    {"\xc3\xa3",  keys::kAltC,      "Alt-c, eighth bit as UTF-8"      },
    {"\xc3\x83",  keys::kAltC,      "Alt-C, eighth bit as UTF-8"      },
    {"\x1bOM",    0xE00D,           "keypad Enter, application mode"  },
    {"\x1bOj",    0x372A,           "keypad *, application mode"      },
    {"\x1bOk",    0x4E2B,           "keypad +"                        },
    {"\x1bOl",    0x332C,           "keypad , (a VT keypad's)"        },
    {"\x1bOm",    0x4A2D,           "keypad -"                        },
    {"\x1bOn",    0x532E,           "keypad ."                        },
    {"\x1bOo",    0xE02F,           "keypad /"                        },
    {"\x1bOp",    0x5230,           "keypad 0"                        },
    {"\x1bOq",    0x4F31,           "keypad 1"                        },
    {"\x1bOu",    0x4C35,           "keypad 5"                        },
    {"\x1bOy",    0x4939,           "keypad 9"                        },
    {"\x1b",      keys::kEscape,    "a lone Esc"                      },
    {"\r",        keys::kEnter,     "Enter"                           },
    {"\n",        keys::kEnter,     "Ctrl-J, Enter without ICRNL off" },
    {"\t",        keys::kTab,       "Tab"                             },
    {"\x7f",      keys::kBackspace, "Backspace, DEL byte"             },
    {"\x08",      keys::kBackspace, "Backspace, BS byte"              },
    {"\x03",      keys::kCtrlC,     "Ctrl-C is a key, not a signal"   },
    {"\x13",      keys::kCtrlS,     "Ctrl-S is a key, not flow stop"  },
    {"\x17",      keys::kCtrlW,     "Ctrl-W"                          },
    {"\x19",      keys::kCtrlY,     "Ctrl-Y"                          },
    {"\x15",      keys::kCtrlU,     "Ctrl-U"                          },
    {"\x11",      0x1011,           "Ctrl-Q"                          },
    {"\x1a",      0x2C1A,           "Ctrl-Z is a key, not a stop"     },
    {"\x1c",      0x2B1C,           "Ctrl-\\ is a key, not a quit"    },
    {"\x01",      0x1E01,           "Ctrl-A"                          },
    // The other Ctrl letters the form has no use for: each must stay its own key, never
    // one the form acts on (Ctrl-G is no Backspace, Ctrl-N no Enter, Ctrl-R no Ctrl-S).
    {"\x02",      0x3002,           "Ctrl-B"                          },
    {"\x04",      0x2004,           "Ctrl-D"                          },
    {"\x05",      0x1205,           "Ctrl-E"                          },
    {"\x06",      0x2106,           "Ctrl-F"                          },
    {"\x07",      0x2207,           "Ctrl-G"                          },
    {"\x0b",      0x250B,           "Ctrl-K"                          },
    {"\x0c",      0x260C,           "Ctrl-L"                          },
    {"\x0e",      0x310E,           "Ctrl-N"                          },
    {"\x0f",      0x180F,           "Ctrl-O"                          },
    {"\x10",      0x1910,           "Ctrl-P"                          },
    {"\x12",      0x1312,           "Ctrl-R"                          },
    {"\x14",      0x1414,           "Ctrl-T"                          },
    {"\x16",      0x2F16,           "Ctrl-V"                          },
    {"\x18",      0x2D18,           "Ctrl-X"                          },
    {"\x1d",      0x1B1D,           "Ctrl-]"                          },
    {"\x1e",      0x071E,           "Ctrl-^"                          },
    {"\x1f",      0x0C1F,           "Ctrl-_"                          },
    {"0",         0x0030,           "a digit"                         },
    {"9",         0x0039,           "a digit"                         },
    {"-",         0x002D,           "a sign"                          },
    {".",         0x002E,           "a point"                         },
    {"q",         0x0071,           "a letter"                        },
    {" ",         0x0020,           "a blank"                         },
    {"~",         0x007E,           "the last printable"              },
};
// clang-format on

TEST(KeyDecoder, DecodesEveryAcceptedSequenceInOneRead) {
  for (const SequenceCase& c : kAccepted) {
    // The whole vector is compared, so a row fails on a wrong key, on a missing one, and also when
    // the right key comes with leftovers of its sequence typed behind it.
    EXPECT_EQ(decode(c.bytes), std::vector<Key>{c.key}) << c.what;
  }
}

// Reads from a terminal can split a sequence anywhere, so the decoder must carry its state from
// one feed to the next. Each pause stays 1000 us below the limit; were the pauses added up over
// the sequence, the second one would already cut it off.
TEST(KeyDecoder, DecodesEverySequenceSplitIntoSingleByteReads) {
  for (const SequenceCase& c : kAccepted) {
    KeyDecoder decoder;
    for (const char byte : c.bytes) {
      // char may be signed, and then 0x9B would be a negative number; the cast hands the decoder
      // the byte's value from 0 to 255.
      decoder.feed(static_cast<uint8_t>(byte));
      decoder.wait(kEscWaitUs - 1000);  // slow, but each byte in time
    }
    // Completes the wait after the last byte: kEscWaitUs - 1000 from the loop and 1000 here make
    // exactly kEscWaitUs, which is what the lone Esc row needs to be decided.
    decoder.wait(1000);
    EXPECT_EQ(keys_from(decoder), std::vector<Key>{c.key}) << c.what;
  }
}

TEST(KeyDecoder, EveryRowOfItsTableDecodesToItsOwnKey) {
  // Goes through the decoder's own table, so a row added there is checked here even if the
  // hand-written list has no case for it.
  for (const KeySequence& row : key_sequences()) {
    // If two rows had the same bytes and different keys, at most one of them could pass, since a
    // string decodes to the same result each time.
    EXPECT_EQ(decode(std::string(row.bytes)), std::vector<Key>{row.key})
        << "a row shadowed by another: " << testing::PrintToString(std::string(row.bytes));
  }
}

TEST(KeyDecoder, KeysBackToBackInOneReadComeOutInOrder) {
  // No wait falls between the keys, so each sequence has to end at its own last byte. The s suffix
  // makes a std::string of the literal.
  EXPECT_EQ(decode("\x1b[A\x1b[B\x1bOH\r"s),
            (std::vector<Key>{keys::kUp, keys::kDown, keys::kHome, keys::kEnter}));
  // Digits typed ahead of Alt-C while a tone played arrive in one read.
  EXPECT_EQ(decode("12\x1b"
                   "c"s),
            (std::vector<Key>{0x0031, 0x0032, keys::kAltC}));
  // The second Esc settles the first as a key of its own; the second is then settled by the wait
  // in decode(). The pair is not taken for Alt with Esc.
  EXPECT_EQ(decode("\x1b\x1b"s), (std::vector<Key>{keys::kEscape, keys::kEscape}));
  // The first Esc is a key and the second opens the Left sequence, so pressing Esc just before an
  // arrow loses neither.
  EXPECT_EQ(decode("\x1b\x1b[D"s), (std::vector<Key>{keys::kEscape, keys::kLeft}));
}

TEST(KeyDecoder, LoneEscIsDecidedAtTwentyFiveMilliseconds) {
  KeyDecoder decoder;
  decoder.feed(0x1B);
  // The remaining time is what a caller can sleep for before it must call wait() again; right
  // after the byte it is the full wait.
  EXPECT_EQ(decoder.us_until_decision(), kEscWaitUs);
  // One microsecond short: the Esc is still held and exactly 1 is left. The wait(1) below brings
  // the sum to kEscWaitUs, and at that very value the Esc is decided.
  decoder.wait(kEscWaitUs - 1);
  EXPECT_FALSE(decoder.has_key());
  EXPECT_EQ(decoder.us_until_decision(), 1);
  decoder.wait(1);
  EXPECT_EQ(keys_from(decoder), std::vector<Key>{keys::kEscape});
  EXPECT_EQ(decoder.us_until_decision(), -1) << "nothing held, so no timer";
}

TEST(KeyDecoder, ByteJustInsideTheWaitMakesASequence) {
  KeyDecoder decoder;
  decoder.feed(0x1B);
  decoder.wait(kEscWaitUs - 1);
  // Nothing is waited for after these bytes: the final A completes the sequence by itself, and the
  // Esc does not come out as a key of its own.
  decoder.feed("[A");
  EXPECT_EQ(keys_from(decoder), std::vector<Key>{keys::kUp});
}

TEST(KeyDecoder, ByteAfterTheWaitIsAKeyOfItsOwn) {
  KeyDecoder decoder;
  decoder.feed(0x1B);
  decoder.wait(kEscWaitUs);
  // In time, this c would have made Alt-c. The wait has already settled the Esc, so the c is a
  // plain letter, 0x0063.
  decoder.feed("c");
  EXPECT_EQ(keys_from(decoder), (std::vector<Key>{keys::kEscape, 0x0063}));
}

// The two pauses add up to 2 * kEscWaitUs - 2, well over one wait, yet the sequence holds, because
// the limit is on the silence between bytes and not on the age of the sequence.
TEST(KeyDecoder, WaitCountsFromTheLastByte) {
  KeyDecoder decoder;
  decoder.feed(0x1B);
  decoder.wait(kEscWaitUs - 1);
  decoder.feed('[');  // the wait starts again
  decoder.wait(kEscWaitUs - 1);
  decoder.feed('B');
  EXPECT_EQ(keys_from(decoder), std::vector<Key>{keys::kDown});
}

// One input that must give no key at all.
struct GarbageCase {
  std::string bytes;
  const char* what;
  // Set where a digit right behind the bytes would be taken as part of the sequence, so that only
  // silence can end it. The truncated UTF-8 rows, such as E2 82, leave it false: a 7 cannot
  // continue a character, so it ends the broken one and is typed at once.
  bool cut_off = false;  // unfinished: only the quiet wait ends it
};

// Never-ending sequences: an introducer, then these 38 digits: 40 bytes in all.
const std::string kThirtyEightDigits(38, '1');

// Aligned by hand, as clang-format would break every joined literal in two.
// clang-format off
const GarbageCase kIgnored[] = {
    {"\x1bOP",               "F1: a sequence in no row"             },
    {"\x1b[15~",             "F5"                                   },
    {"\x1b[[A",              "F1 on the Linux console"              },
    {"\x1b[1;5P",            "Ctrl-F1: a modifier form of no row"   },
    {"\x1b[1;5Z",            "a modifier on Shift-Tab"              },
    {"\x1b[2;99~",           "a modifier out of range"              },
    {"\x1b[1;17H",           "a modifier one past every one held"   },
    {"\x1b[99999999999~",    "a huge number"                        },
    {"\x1b[1;2;3;4H",        "too many parameters"                  },
    {"\x1b[?1;2c",           "a terminal's answer to an enquiry"    },
    {"\x1b[7$",              "Shift-Home, rxvt"                     },
    {"\x1bx",                "Alt-x, a key the form has no use for" },
    {"\x1b\r",               "Alt-Enter"                            },
    {"\x1b\x7f",             "Alt-Backspace"                        },
    {"\x1b[",                "an introducer cut off", true          },
    {"\x1bO",                "SS3 cut off", true                    },
    {"\x1b[1;",              "parameters cut off", true             },
    {"\xc3\xa9",             "e acute: a character the form ignores"},
    {"\xe2\x82\xac",         "the euro sign"                        },
    {"\xf0\x9f\x8e\xb5",     "a four-byte character"                },
    {"\xf0\x9f\x98\x9b",     "an emoji, its last byte 8-bit CSI's"  },
    {"\xe2\x80\x9d",         "a closing quote, its last byte 8-bit OSC's"},
    {"\xe2\x82",             "a character cut off"                  },
    {"\xe2",                 "a lone lead byte: Meta-b, no key here" },
    {"\x80",                 "a stray continuation byte"            },
    {"\xff\xfe\xc0\xc1\xf5", "bytes that never occur in UTF-8"      },
    {"\0"s,                  "a NUL byte"                           },
    // What a terminal sends unasked, or in answer to another program's question.
    {"\x1b]11;rgb:1111/2222/3333\x1b\\", "an OSC colour reply, ended by ST"          },
    {"\x1b]10;rgb:ffff/0000/0000\x07",   "an OSC colour reply, ended by BEL"         },
    {"\x9d" "11;rgb:1111/2222/3333\x9c",  "an OSC reply in 8-bit controls"            },
    {"\xc2\x9d" "11;rgb:1/2/3\xc2\x9c",  "an OSC reply in 8-bit controls as UTF-8"   },
    {"\x1b]2;\xc3\x9c" "5\x07",           "a title with a U+00DC, its 2nd byte 8-bit ST's"},
    {"\x1b]2;\xf0\x9f\x98\x9c" "5\x07",   "a title with an emoji, its last byte 8-bit ST's"},
    {"\x1b]2;\xc3\xa9\x9c",               "a title with an e acute, ended by 8-bit ST"},
    {"\x1b]2;\xe2\x82\xac\xc2\x9c",       "a title with a euro sign, ended by ST as UTF-8"},
    {"\x9d" "2;\xf0\x9f\x8e\xb5\x9c",      "an 8-bit OSC with a four-byte character, 8-bit ST"},
    {"\x1b]11;rgb:1/2/3\x1b\\\x1b]10;rgb:4/5/6\x1b\\", "two OSC replies ended by ST"       },
    {"\xc2\x9d" "1;a\xc2\x9c\xc2\x9d" "2;b\xc2\x9c", "two OSC replies ended by ST as UTF-8"},
    {"\x1bP1$r0m\x1b\\\x1b[12;40R",     "a DCS reply, then a cursor position report"},
    {"\x1b]11;rgb:1111/22",              "an OSC reply that never ends", true        },
    {"\x1b]11;5\x18",                    "an OSC reply abandoned by CAN"             },
    {"\x1bP1$r0m\x1b\\",                "a DCS reply"                               },
    {"\x1b_Gi=1;OK\x1b\\",              "an APC reply"                              },
    {"\x1b^123\x1b\\",                  "a PM string"                               },
    {"\x1bX123\x1b\\",                  "an SOS string"                             },
    {"\x1b[M 55",                        "a mouse report, its bytes digits"          },
    {"\x1b[M \xc4\x80" "5",              "a mouse report with UTF-8 coordinates"     },
    {"\x1b[M \xc2\x9b" "5",              "a mouse report, a coordinate's last byte CSI's"},
    {"\x1b[<0;55;5M",                    "an SGR mouse report"                       },
    {"\x1b[12;40R",                      "a cursor position report"                  },
    {"\x1b[I",                           "focus in"                                  },
    {"\xc2\x9b?64;1;2c",                 "a device attributes reply in 8-bit CSI"    },
    {"\x1b[" + kThirtyEightDigits,       "40 bytes of a sequence that never ends", true },
    {"\x1bO" + kThirtyEightDigits,       "an SS3 sequence that never ends", true     },
};
// clang-format on

TEST(KeyDecoder, IgnoresGarbageWholeWithoutTypingAnyOfIt) {
  for (const GarbageCase& c : kIgnored) {
    // A digit after the garbage must come through alone: nothing of the
    // garbage typed, nothing of the digit swallowed. (The cut-off ones are
    // only decided once the wait is over, so the digit comes after it.)
    KeyDecoder decoder;
    decoder.feed(c.bytes);
    // Settles the cut-off rows, so that the digit below is not drawn into them. For rows that end
    // by themselves the wait must bring out nothing either.
    decoder.wait(kEscWaitUs);
    // Taking the keys here also empties the queue, so the check after the digit sees the digit's
    // key alone.
    EXPECT_EQ(keys_from(decoder), std::vector<Key>{}) << c.what;
    decoder.feed("7");
    EXPECT_EQ(keys_from(decoder), std::vector<Key>{0x0037}) << c.what;
  }
}

// Garbage that ends by itself is over at its last byte: a digit right behind it, in the
// same read, comes through at once, with no wait that would hide a decoder still inside it.
TEST(KeyDecoder, GarbageThatEndsIsOverAtItsLastByte) {
  for (const GarbageCase& c : kIgnored) {
    if (c.cut_off) continue;
    KeyDecoder decoder;
    // In the mouse report "\x1b[M 55" the three characters after M are a blank and two 5s, all
    // part of the report; the 7 added here is the fourth and must be typed. Ending the report too
    // early would type a 5, too late would swallow the 7.
    decoder.feed(c.bytes + "7");
    EXPECT_EQ(keys_from(decoder), std::vector<Key>{0x0037}) << c.what;
    // The right key is not proof enough: -1 shows that nothing is held behind it and no timer
    // runs.
    EXPECT_EQ(decoder.us_until_decision(), -1) << c.what << ": still inside it";
  }
}

TEST(KeyDecoder, SkipsASequenceLongerThanAnyKeyToItsEnd) {
  // The lengths go up one at a time from 30 to 33 and then jump far beyond, so that a slip by one
  // byte where a sequence becomes too long for a key would show as a typed digit or a lost 7.
  for (const size_t length : {30, 31, 32, 33, 40, 300}) {
    EXPECT_EQ(decode("\x1b[" + std::string(length, '1') + "~7"), std::vector<Key>{0x0037})
        << length;
    // The H would mean Home after a bare introducer, but not after a run of empty parameters. The
    // Up right behind it shows that the skipping stops at the H and does not reach into the next
    // sequence.
    EXPECT_EQ(decode("\x1b[" + std::string(length, ';') + "H\x1b[A"), std::vector<Key>{keys::kUp})
        << length;
  }
}

TEST(KeyDecoder, ABrokenSequenceGivesUpTheByteThatBrokeIt) {
  // Enter cannot be part of the sequence, so the sequence is dropped, its digit 1 untyped, and the
  // Enter still counts.
  EXPECT_EQ(decode("\x1b[1\r"s), std::vector<Key>{keys::kEnter});
  // Here the second Esc cuts off an opened sequence, so the first one is not reported as the Esc
  // key, unlike in two Escs in a row.
  EXPECT_EQ(decode("\x1b[\x1b[A"s), std::vector<Key>{keys::kUp});
  // An 8-bit control starts a sequence of its own: the key it begins is never swallowed by
  // the reply it cut short.
  EXPECT_EQ(decode("\x1b[12;40\x9b"
                   "A"s),
            std::vector<Key>{keys::kUp});
  // The control that breaks in is two bytes long as UTF-8, so C2 must be kept until 9B shows that
  // together they open a new sequence.
  EXPECT_EQ(decode("\x1b[?64;1\xc2\x9b"
                   "6~"s),
            std::vector<Key>{keys::kPageDown});
  EXPECT_EQ(decode("\x1bO\x8f"
                   "H"s),
            std::vector<Key>{keys::kHome});
  // A lead byte followed by something that cannot continue it is dropped at once. Had silence
  // followed instead, C3 would have become Alt-C, so what comes next decides its meaning.
  EXPECT_EQ(decode("\xc3"
                   "5"s),
            std::vector<Key>{0x0035});
  EXPECT_EQ(decode("\xe2\x82\x1b"
                   "c"s),
            std::vector<Key>{keys::kAltC});
}

TEST(KeyDecoder, ASequenceCutOffByTheWaitIsDroppedNotTyped) {
  KeyDecoder decoder;
  decoder.feed("\x1b[1;");
  decoder.wait(kEscWaitUs);
  // Before the wait ran out, these two bytes would have completed "\x1b[1;5H", Ctrl-Home. After it
  // they are the digit 0x35 and the letter 0x48.
  decoder.feed("5H");
  EXPECT_EQ(keys_from(decoder), (std::vector<Key>{0x0035, 0x0048}))
      << "what comes after the wait are keys of their own";
}

// However long an unfinished sequence or string has grown, the same quiet wait as for a
// lone Esc ends it, and what follows is typed.
TEST(KeyDecoder, EveryUnfinishedSequenceEndsByTheQuietWait) {
  for (const std::string introducer : {"\x1b[", "\x1bO", "\x1b]", "\x1bP"}) {
    // Up to 100000 bytes, to show that neither the outcome nor the time left depends on how much
    // has been skipped.
    for (const size_t length : {1, 20, 31, 32, 33, 40, 300, 100000}) {
      KeyDecoder decoder;
      decoder.feed(introducer + std::string(length, '1'));
      EXPECT_EQ(decoder.us_until_decision(), kEscWaitUs) << introducer << length;
      decoder.wait(kEscWaitUs - 1);
      // A read of no bytes is not input and must not start the wait again. If it did, kEscWaitUs -
      // 1 would still be left after the wait(1) below, instead of the -1 expected there.
      decoder.feed("");
      EXPECT_FALSE(decoder.has_key());
      decoder.wait(1);
      EXPECT_EQ(decoder.us_until_decision(), -1) << introducer << length;
      decoder.feed("7");
      EXPECT_EQ(keys_from(decoder), std::vector<Key>{0x0037}) << introducer << length;
    }
  }
}

// A string ended by the start of another sequence gives that sequence its due.
TEST(KeyDecoder, AStringCutShortByAnEscLetsItsSequenceThrough) {
  // An Esc inside a string may be the first half of its terminator, Esc and a backslash, so the
  // byte after it decides. The bracket here makes it the start of a new sequence, and the string
  // before it is dropped.
  EXPECT_EQ(decode("\x1b]11;rgb:1\x1b[A"s), std::vector<Key>{keys::kUp});
  EXPECT_EQ(decode("\x1bP1$r\x1b"
                   "c"s),
            std::vector<Key>{keys::kAltC});
  // BEL ends the title, so the digits behind it are typed rather than taken as more of its text.
  EXPECT_EQ(decode("\x1b]0;title\x07"
                   "12"s),
            (std::vector<Key>{0x0031, 0x0032}));
}

// A terminal that is not UTF-8 sends Alt-c as E3 even where the locale says UTF-8: a lead
// byte that nothing continues is its Meta key once the quiet wait is over, and not before.
TEST(KeyDecoder, ALoneLeadByteIsItsMetaKeyAfterTheWait) {
  KeyDecoder decoder;
  decoder.feed("12\xe3");
  // The digits come out at once; only the undecided E3 behind them is held back.
  EXPECT_EQ(keys_from(decoder), (std::vector<Key>{0x0031, 0x0032}));
  EXPECT_EQ(decoder.us_until_decision(), kEscWaitUs);
  decoder.wait(kEscWaitUs - 1);
  EXPECT_FALSE(decoder.has_key());
  decoder.wait(1);
  // E3 without its top bit is 0x63, the letter c, hence Alt-c. C3 below gives 0x43, the capital C,
  // and so the same key.
  EXPECT_EQ(keys_from(decoder), std::vector<Key>{keys::kAltC});
  EXPECT_EQ(decode("\xc3"s), std::vector<Key>{keys::kAltC}) << "Alt-C, shifted";
  // The Esc does not join with the lead byte: it comes out as a key, and E3 is then settled by the
  // wait on its own.
  EXPECT_EQ(decode("\x1b\xe3"s), (std::vector<Key>{keys::kEscape, keys::kAltC}));
}

// Unlike an accepted sequence, one input here may give several keys or none.
struct EightBitCase {
  std::string bytes;
  std::vector<Key> keys;
  const char* what;
};

// Where the locale is not UTF-8, every byte from A0 up is Meta with the key of its seven
// bits, at once; the 8-bit controls (80 to 9F) stay what they are.
// clang-format off
const EightBitCase kEightBit[] = {
    {"\xe3",                   {keys::kAltC},                         "Alt-c"},
    {"\xc3",                   {keys::kAltC},                         "Alt-C, shifted"},
    {"12\xe3" "5",             {0x0031, 0x0032, keys::kAltC, 0x0035}, "Alt-c between digits"},
    {"\xc3\xa3",               {keys::kAltC},                         "UTF-8 Alt-c: Alt-C, Meta-#"},
    {"\xf8",                   {},                                    "Meta-x: no use for it"},
    {"\xff",                   {},                                    "Meta-Backspace"},
    {"\xdb" "A",               {0x0041},                              "Meta-[ is no CSI: A typed"},
    {"\xcf" "H",               {0x0048},                              "Meta-O is no SS3: H typed"},
    {"\x9b" "A",               {keys::kUp},                           "Up, 8-bit CSI"},
    {"\x1b]0;caf\xe9\x07" "7", {0x0037},                              "a title in Latin-1"},
    {"\x1b]0;caf\xe9\x9c" "7", {0x0037},                              "... ended by 8-bit ST"},
    {"\x1b[M\xe0\xa0\xb0" "7", {0x0037},                              "mouse report: bytes"},
};
// clang-format on

TEST(KeyDecoder, EightBitInputTakesHighBytesAsMetaKeysAtOnce) {
  for (const EightBitCase& c : kEightBit) {
    KeyDecoder decoder(InputEncoding::kEightBit);
    // The mouse report's three coordinates are E0, A0 and B0, one byte each, so the 7 is typed.
    // Read as UTF-8 the same three bytes would be one character, and the 7 would count as the
    // second coordinate.
    decoder.feed(c.bytes);
    // Checked with no wait before it: in this encoding a high byte cannot be the start of a longer
    // character, so there is nothing to hold it for.
    EXPECT_EQ(decoder.us_until_decision(), -1) << c.what << ": nothing waits";
    EXPECT_EQ(keys_from(decoder), c.keys) << c.what;
  }
}

// Nothing of ASCII or the 8-bit controls depends on the encoding.
TEST(KeyDecoder, EightBitInputReadsEveryAsciiSequenceAlike) {
  for (const SequenceCase& c : kAccepted) {
    // Leaves out the rows whose bytes mean something else here, such as C2 9B, where C2 would be a
    // Meta key. Rows with a bare 9B or 8F stay in. The cast matters: with a signed char, C2 would
    // be negative and no row would be left out.
    if (std::any_of(c.bytes.begin(), c.bytes.end(),
                    [](char byte) { return static_cast<uint8_t>(byte) >= 0xA0; })) {
      continue;
    }
    KeyDecoder decoder(InputEncoding::kEightBit);
    decoder.feed(c.bytes);
    // Still needed in this encoding for the lone Esc, which is ambiguous until silence follows.
    decoder.wait(kEscWaitUs);
    EXPECT_EQ(keys_from(decoder), std::vector<Key>{c.key}) << c.what;
  }
}

TEST(KeyDecoder, SurvivesRandomBytesAndRecovers) {
  // The seed is fixed, so a failure comes back on the next run with the same library.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> pause_us(0, 30000);
  KeyDecoder decoder;
  for (int i = 0; i < 200000; ++i) {
    decoder.feed(static_cast<uint8_t>(any_byte(random)));
    // A pause follows one byte in seven (i = 0, 7, 14 and so on); the others arrive back to back,
    // which lets random bytes build up into sequences and strings before silence cuts them off.
    if (i % 7 == 0) decoder.wait(pause_us(random));
    // Whatever state the bytes lead to, the time left is at most one full wait, or -1 when nothing
    // is held. The assertion stops the test at the first breach instead of reporting it for each
    // later byte.
    ASSERT_LT(decoder.us_until_decision(), kEscWaitUs + 1);
  }
  // Random bytes may spell real keys, so these are thrown away unchecked. The order matters: the
  // wait below can settle a held Esc into one more key, and the second drain removes it before the
  // final comparison.
  keys_from(decoder);
  decoder.wait(kEscWaitUs);
  keys_from(decoder);
  // After the garbage, once the wait is over, nothing is held and keys decode normally.
  EXPECT_EQ(decoder.us_until_decision(), -1);
  decoder.feed("\x1b[B4");
  EXPECT_EQ(keys_from(decoder), (std::vector<Key>{keys::kDown, 0x0034}));
}

}  // namespace
