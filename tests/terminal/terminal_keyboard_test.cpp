// The terminal's own keyboard from its terminfo entry: the keys the form takes decode as the
// entry says on every terminal type of the table, Del and Ins in each of the ways they come;
// the keypad switch is read whole; and the entry's word beats the decoder's table.
#include "platform/host/terminal/terminal_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/terminal/terminfo.h"
#include "tests/terminal/compiled_entry.h"

namespace {

using namespace std::string_literals;
using terminal::capability::kKeyDelete;
using terminal::capability::kKeyInsert;

// Debian's ncurses-base and ncurses-term.
const std::vector<std::string> kSystemTerminfo{"/lib/terminfo", "/usr/share/terminfo"};

struct TerminalType {
  const char* term;
  bool keypad_switch;  // its entry has smkx and rmkx
  bool entry;          // an entry is installed here
};

// The terminal types the tests draw the form on: the real terminals tried by hand, their
// families, the multiplexers and the consoles; two with no entry on a bare system.
const TerminalType kTerminalTypes[] = {
    {"xterm",                 true,  true },
    {"xterm-256color",        true,  true },
    {"xterm-color",           true,  true },
    {"screen",                true,  true },
    {"screen-256color",       true,  true },
    {"screen.xterm-256color", true,  true },
    {"tmux",                  true,  true },
    {"tmux-256color",         true,  true },
    {"linux",                 false, true },
    {"vt100",                 true,  true },
    {"vt102",                 true,  true },
    {"vt220",                 false, true },
    {"vt340",                 true,  true },
    {"vt525",                 true,  true },
    {"rxvt",                  true,  true },
    {"rxvt-unicode-256color", true,  true },
    {"ansi",                  false, true },
    {"st",                    true,  true },
    {"st-256color",           true,  true },
    {"alacritty",             true,  true },
    {"konsole",               true,  true },
    {"vte",                   true,  true },
    {"mlterm",                true,  true },
    {"putty",                 true,  true },
    {"xterm-kitty",           false, false},
    {"foot",                  false, false},
};

std::vector<Key> decoded(KeyDecoder& decoder, const std::string& bytes) {
  decoder.feed(bytes);
  decoder.wait(KeyDecoder::kLoneEscapeWaitUs);
  std::vector<Key> keys;
  while (decoder.has_key()) keys.push_back(decoder.take_key());
  return keys;
}

// Del and Ins as the entry gives them (after its keypad switch), as st sends them before it,
// and as most terminals send them, each on every type; and every key string the entry gives
// decodes to its own key, so that no row of the table shadows one of the terminal's.
TEST(TerminalKeyboard, EveryTerminalTypeOfTheTableHasDelAndIns) {
  for (const TerminalType& type : kTerminalTypes) {
    SCOPED_TRACE(type.term);
    const auto entry = terminal::find_terminfo_entry(type.term, kSystemTerminfo);
    ASSERT_EQ(entry.has_value(), type.entry) << "is ncurses-term installed?";
    const terminal::TerminalKeyboard keyboard = terminal::keyboard_of(entry);
    EXPECT_EQ(!keyboard.keypad_transmit.empty(), type.keypad_switch);
    EXPECT_EQ(keyboard.keypad_transmit.empty(), keyboard.keypad_local.empty());
    KeyDecoder decoder(InputEncoding::kUtf8, keyboard.keys);
    for (const std::string& del : {"\x1b[3~"s, "\x1b[P"s}) {
      EXPECT_EQ(decoded(decoder, del), std::vector<Key>{keys::kDelete});
    }
    for (const std::string& ins : {"\x1b[2~"s, "\x1b[4h"s}) {
      EXPECT_EQ(decoded(decoder, ins), std::vector<Key>{keys::kInsert});
    }
    for (const TerminalKey& key : keyboard.keys) {
      const std::vector<Key> expected =
          key.key == keys::kNone ? std::vector<Key>{} : std::vector<Key>{key.key};
      EXPECT_EQ(decoded(decoder, key.bytes), expected) << testing::PrintToString(key.bytes);
    }
  }
}

terminal::TerminalKeyboard keyboard_of_bytes(const std::string& bytes) {
  return terminal::keyboard_of(terminal::TerminfoEntry::parse(bytes));
}

TEST(TerminalKeyboard, TheKeypadSwitchComesWithoutItsPadding) {
  const auto keyboard = keyboard_of_bytes(compiled_entry({
      {terminal::capability::kKeypadTransmit, "\x1b[?1h$<5>\x1b=" },
      {terminal::capability::kKeypadLocal,    "\x1b[?1l\x1b>$<2/>"},
  }));
  EXPECT_EQ(keyboard.keypad_transmit, "\x1b[?1h\x1b=");
  EXPECT_EQ(keyboard.keypad_local, "\x1b[?1l\x1b>");
  // Half a switch is none: the keypad could never be put back.
  const auto half = keyboard_of_bytes(compiled_entry({
      {terminal::capability::kKeypadTransmit, "\x1b="}
  }));
  EXPECT_EQ(half.keypad_transmit, "");
  EXPECT_EQ(half.keypad_local, "");
}

// ansi's Ins is ESC [ L, in no row of the table; a terminal whose F4 is ESC [ P (st's Del)
// never deletes with F4; one-byte keys (Ctrl-H as Left) are left to the table.
TEST(TerminalKeyboard, TheEntrysWordBeatsTheTable) {
  const auto keyboard = keyboard_of_bytes(compiled_entry({
      {kKeyInsert,                       "\x1b[L"   },
      {terminal::capability::kKeyF0 + 5, "\x1b[P"   }, // kf4
      {terminal::capability::kKeyLeft,   "\x08"     },
      {terminal::capability::kKeyHome,   "\x1b[214z"},
  }));
  KeyDecoder decoder(InputEncoding::kUtf8, keyboard.keys);
  EXPECT_EQ(decoded(decoder, "\x1b[L"), std::vector<Key>{keys::kInsert});
  EXPECT_EQ(decoded(decoder, "\x1b[P"), std::vector<Key>{});
  EXPECT_EQ(decoded(decoder, "\x08"), std::vector<Key>{keys::kBackspace});
  EXPECT_EQ(decoded(decoder, "\x1b[214z"), std::vector<Key>{keys::kHome});
  EXPECT_EQ(decoded(decoder, "\x1b[3~"), std::vector<Key>{keys::kDelete}) << "the table still";
  KeyDecoder table_alone;
  EXPECT_EQ(decoded(table_alone, "\x1b[L"), std::vector<Key>{}) << "no row of the table";
}

// Ctrl-Home and Ctrl-End have no standard capability: xterm's entry names them among its
// extended ones, as do those that follow it.
TEST(TerminalKeyboard, ReadsTheKeysWithCtrlFromTheExtendedCapabilities) {
  const auto xterm = terminal::find_terminfo_entry("xterm-256color", kSystemTerminfo);
  ASSERT_TRUE(xterm.has_value());
  EXPECT_EQ(xterm->extended_string("kHOM5"), std::optional<std::string_view>{"\x1b[1;5H"});
  EXPECT_EQ(xterm->extended_string("kEND5"), std::optional<std::string_view>{"\x1b[1;5F"});
  EXPECT_EQ(xterm->extended_string("kNONE"), std::nullopt);

  const std::string entry = compiled_entry(
      {
          {kKeyInsert, "\x9bL"}
  },
      {}, {{"kHOM5", "\x1b[99~"}, {"kEND5", "\x1b[98~"}});
  KeyDecoder decoder(InputEncoding::kUtf8, keyboard_of_bytes(entry).keys);
  EXPECT_EQ(decoded(decoder, "\x1b[99~"), std::vector<Key>{keys::kCtrlHome});
  EXPECT_EQ(decoded(decoder, "\x1b[98~"), std::vector<Key>{keys::kCtrlEnd});
  EXPECT_EQ(decoded(decoder, "\x9bL"), std::vector<Key>{keys::kInsert}) << "8-bit CSI";
  EXPECT_EQ(decoded(decoder, "\x1b[L"), std::vector<Key>{keys::kInsert});

  // An extended part cut short is passed over; the standard part stands.
  const auto cut = terminal::TerminfoEntry::parse(entry.substr(0, entry.size() - 4));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->extended_string("kHOM5"), std::nullopt);
  EXPECT_EQ(cut->string(kKeyInsert), std::optional<std::string_view>{"\x9bL"});
}

TEST(TerminalKeyboard, NoEntryIsTheTableAlone) {
  const auto keyboard = terminal::keyboard_of(std::nullopt);
  EXPECT_TRUE(keyboard.keys.empty());
  EXPECT_EQ(keyboard.keypad_transmit, "");
}

}  // namespace
