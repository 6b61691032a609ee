// Which terminals can show the form: terminfo entries read for their cursor addressing,
// and the rule over TERM, the device and the multiplexer.
#include "platform/host/terminal/terminal_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/terminal/terminfo.h"
#include "tests/terminal/compiled_entry.h"

namespace {

using terminal::cursor_addressing;
using terminal::CursorAddressing;
using terminal::TerminalFacts;
using terminal::type_refusal;

// Debian's ncurses-base, on every system: the entries the terminfo library itself reads.
const std::vector<std::string> kSystemTerminfo{"/lib/terminfo", "/usr/share/terminfo"};

struct EntryCase {
  const char* name;
  CursorAddressing addressing;
};

// A found entry and a missing one give different results: "dumb" has an entry but no cursor
// addressing in it, hence kNone, while a name with no file under either folder is kNoEntry. The
// rows rest on the entries installed on the machine that runs the test.
const EntryCase kSystemEntries[] = {
    {"xterm",                 CursorAddressing::kAnsi   },
    {"xterm-256color",        CursorAddressing::kAnsi   },
    {"screen",                CursorAddressing::kAnsi   },
    {"screen-256color",       CursorAddressing::kAnsi   },
    {"tmux-256color",         CursorAddressing::kAnsi   },
    {"linux",                 CursorAddressing::kAnsi   },
    {"vt100",                 CursorAddressing::kAnsi   },
    {"vt220",                 CursorAddressing::kAnsi   },
    {"rxvt-unicode-256color", CursorAddressing::kAnsi   },
    {"ansi",                  CursorAddressing::kAnsi   },
    {"dumb",                  CursorAddressing::kNone   },
    {"vt52",                  CursorAddressing::kOther  }, // ESC Y row column
    {"no-such-terminal",      CursorAddressing::kNoEntry},
    {"../x/xterm",            CursorAddressing::kNoEntry}, // never a path out of the folders
    {"",                      CursorAddressing::kNoEntry},
};

TEST(TerminfoEntries, CursorAddressingOfTheSystemsEntries) {
  for (const EntryCase& entry : kSystemEntries) {
    EXPECT_EQ(cursor_addressing(entry.name, kSystemTerminfo), entry.addressing) << entry.name;
  }
}

// An entry whose one string is `cup`.
std::string entry_bytes(uint16_t magic, const std::string& cup, size_t numbers = 0) {
  // The magic number picks the width of the entry's numbers: 0432 is the format with 16-bit
  // numbers, 01036 the one with 32-bit numbers. `numbers` puts some of them ahead of the strings,
  // so that the width matters to whoever reads past them.
  return compiled_entry(
      {
          {terminal::capability::kCursorAddress, cup}
  },
      {magic, numbers});
}

// A terminfo folder made afresh for each test and removed after it. Lookups through addressing()
// search this folder alone, so an entry installed on the system can never answer in place of one
// the test wrote.
class TerminfoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to the literal.
    char pattern[] = "/tmp/tones-terminfo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes `bytes` as the entry `name` under the folder of `initial`.
  void write_entry(const std::string& initial, const std::string& name, const std::string& bytes) {
    // Succeeds as well when the folder is already there, so several entries can share one initial.
    std::filesystem::create_directories(folder_ + "/" + initial);
    // The stream is a temporary, flushed and closed at the end of this statement, so the lookup
    // that follows sees the whole file. Writing a std::string keeps the zero bytes a compiled
    // entry is full of.
    std::ofstream(folder_ + "/" + initial + "/" + name, std::ios::binary) << bytes;
  }

  CursorAddressing addressing(const std::string& name) {
    return cursor_addressing(name, {folder_});
  }

  std::string folder_;
};

TEST_F(TerminfoFolder, ReadsBothFormatsAndBothFolderNamings) {
  // Three numbers take 6 bytes in the 16-bit format and 12 in the 32-bit one of the next entry. A
  // reader that used the wrong width would look for the strings 6 bytes off.
  write_entry("t", "t16", entry_bytes(0432, "\x1b[%i%p1%d;%p2%dH", 3));
  write_entry("t", "t32", entry_bytes(01036, "\x1b[%i%p1%d;%p2%dH", 3));
  write_entry("74", "thex", entry_bytes(0432, "\x1b[%i%p1%d;%p2%dH"));  // 0x74 is 't'
  // 0x9b is the one-byte form of ESC [, so this addresses the cursor the ANSI way too.
  write_entry("t", "t8bit", entry_bytes(0432, "\x9b%i%p1%d;%p2%dH"));
  // Row and column go out as single characters with a space (32) added: row 5 is sent as character
  // 37, '%'. It moves the cursor, but not by ANSI's decimal numbers, hence kOther and not kNone.
  write_entry("t", "tother", entry_bytes(0432, "\x1b=%p1%' '%+%c%p2%' '%+%c"));
  write_entry("t", "tshort", compiled_entry({}, {0432, 0, 10}));  // no eleventh string at all
  EXPECT_EQ(addressing("t16"), CursorAddressing::kAnsi);
  EXPECT_EQ(addressing("t32"), CursorAddressing::kAnsi);
  EXPECT_EQ(addressing("thex"), CursorAddressing::kAnsi);
  EXPECT_EQ(addressing("t8bit"), CursorAddressing::kAnsi);
  EXPECT_EQ(addressing("tother"), CursorAddressing::kOther);
  // An entry that can be read but has no room for `cup` is still an entry: kNone, not kNoEntry.
  EXPECT_EQ(addressing("tshort"), CursorAddressing::kNone);
}

TEST_F(TerminfoFolder, ABrokenEntryIsNoEntry) {
  const std::string whole = entry_bytes(0432, "\x1b[%i%p1%d;%p2%dH");
  // Cut at the end, the header stays whole but promises more bytes than the file holds.
  write_entry("t", "ttruncated", whole.substr(0, whole.size() - 8));
  // The magic is stored low byte first: 0432 is 0x011a, bytes 1a 01. Here the second byte becomes
  // 02 and the rest of the entry stays good, so the magic alone must turn it away.
  write_entry("t", "tmagic", "\x1a\x02" + whole.substr(2));
  write_entry("t", "tempty", "");
  // An ordinary open of a FIFO for reading waits for a writer, and none comes here: a lookup that
  // tried it would hang the test, not fail it.
  ASSERT_EQ(mkfifo((folder_ + "/t/tfifo").c_str(), 0600), 0);  // never opened to block on
  for (const char* name : {"ttruncated", "tmagic", "tempty", "tfifo"}) {
    EXPECT_EQ(addressing(name), CursorAddressing::kNoEntry) << name;
  }
}

// The environment the terminfo library reads for its folders, set for one test and put
// back after it: each variable given a value, or unset where the value is nullptr.
class TerminfoEnvironment : public TerminfoFolder {
 protected:
  static constexpr const char* kVariables[] = {"TERMINFO", "HOME", "TERMINFO_DIRS"};

  void SetUp() override {
    TerminfoFolder::SetUp();
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      // Copied into a string because the pointer from getenv may not outlive the setenv calls of
      // the test. The optional keeps a variable that was unset apart from one that was set but
      // empty.
      saved_.emplace_back(value != nullptr ? std::optional<std::string>{value} : std::nullopt);
    }
  }
  void TearDown() override {
    // Goes by what was saved, in the order of kVariables: saved_[i] belongs to kVariables[i].
    for (size_t i = 0; i < saved_.size(); ++i) {
      set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    TerminfoFolder::TearDown();
  }

  static void set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

const std::vector<std::string> kSystemFolders{"/etc/terminfo", "/lib/terminfo",
                                              "/usr/share/terminfo"};

struct FoldersCase {
  const char* terminfo;                  // nullptr: unset
  const char* home;                      // nullptr: unset
  const char* terminfo_dirs;             // nullptr: unset
  std::vector<std::string> own_folders;  // looked in before the system's
  const char* what;
};

// Unset and empty are separate rows because the environment can hold either. "/a::/b:" splits into
// "/a", "", "/b" and "", of which only the two named folders remain; the system's folders follow
// in every row.
const FoldersCase kFolders[] = {
    {nullptr, nullptr,     nullptr,   {},                                  "nothing set: the system's alone"           },
    {nullptr, "/home/ada", nullptr,   {"/home/ada/.terminfo"},             "the home folder's own"                     },
    {nullptr, "",          nullptr,   {},                                  "an empty HOME"                             },
    {"/ti",   "/h",        "/a:/b",   {"/ti", "/h/.terminfo", "/a", "/b"}, "every one, in order"                       },
    {"/ti",   nullptr,     "/a",      {"/ti", "/a"},                       "HOME unset, as under some service managers"},
    {"",      nullptr,     "/a",      {"/a"},                              "an empty TERMINFO"                         },
    {nullptr, nullptr,     "/a::/b:", {"/a", "/b"},                        "empty parts of TERMINFO_DIRS passed over"  },
    {nullptr, nullptr,     ":",       {},                                  "TERMINFO_DIRS of one separator"            },
    {nullptr, nullptr,     "",        {},                                  "an empty TERMINFO_DIRS"                    },
};

TEST_F(TerminfoEnvironment, FoldersComeFromTheEnvironmentInOrder) {
  for (const FoldersCase& c : kFolders) {
    set("TERMINFO", c.terminfo);
    set("HOME", c.home);
    set("TERMINFO_DIRS", c.terminfo_dirs);
    // The whole list is compared, so a folder out of order, repeated or left over from the
    // previous row fails.
    std::vector<std::string> expected = c.own_folders;
    expected.insert(expected.end(), kSystemFolders.begin(), kSystemFolders.end());
    EXPECT_EQ(terminal::terminfo_directories(), expected) << c.what;
  }
}

// A terminal whose entry only a folder of TERMINFO_DIRS holds is known by that entry.
TEST_F(TerminfoEnvironment, AnEntryInAFolderOfTerminfoDirsIsFound) {
  // kOther can only come from reading this entry: a failed lookup would give kNoEntry. The folder
  // listed first does not exist, so the search also has to go on past it.
  write_entry("t", "tones-test-vt52", entry_bytes(0432, "\x1bY%p1%' '%+%c%p2%' '%+%c"));
  set("TERMINFO", nullptr);
  set("HOME", nullptr);
  set("TERMINFO_DIRS", (folder_ + "/missing:" + folder_).c_str());
  EXPECT_EQ(cursor_addressing("tones-test-vt52", terminal::terminfo_directories()),
            CursorAddressing::kOther);
}

// The facts are handed to the rule as they stand, with no lookup, so `addressing` need not match
// any installed entry: "vt52" appears both with an entry and without.
struct RuleCase {
  const char* term;  // nullptr: TERM unset
  bool in_multiplexer;
  const char* device;
  CursorAddressing addressing;
  bool drawn;
  const char* why;
};

// Where there is an entry, its addressing decides. Without one the name does, and near misses mark
// the edges: "st-256color" is drawn but "stfoo" is not, "vt525-w" but not "vt600". With TERM unset
// or empty, the device or the multiplexer decides: /dev/tty1 is drawn, /dev/tty1x is not.
const RuleCase kRules[] = {
    {"xterm-256color", false, "/dev/pts/3", CursorAddressing::kAnsi,    true,  "its entry"        },
    {"linux",          false, "/dev/tty2",  CursorAddressing::kAnsi,    true,  "the console"      },
    {"dumb",           false, "/dev/pts/3", CursorAddressing::kNone,    false, "no cursor"        },
    {"dumb",           true,  "/dev/pts/3", CursorAddressing::kNone,    false, "TERM is believed" },
    {"vt52",           false, "/dev/ttyS0", CursorAddressing::kOther,   false, "not ANSI"         },
    {"xterm-kitty",    false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "no entry, xterm-*"},
    {"alacritty",      false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "no entry, family" },
    {"foot",           false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "no entry, family" },
    {"st-256color",    false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "no entry, family" },
    {"screen.xterm",   false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "no entry, screen."},
    {"stfoo",          false, "/dev/pts/3", CursorAddressing::kNoEntry, false, "not the st family"},
    {"vt340",          false, "/dev/ttyS0", CursorAddressing::kNoEntry, true,  "a later VT"       },
    {"vt525-w",        false, "/dev/ttyS0", CursorAddressing::kNoEntry, true,  "a later VT"       },
    {"vt52",           false, "/dev/ttyS0", CursorAddressing::kNoEntry, false, "not a VT100"      },
    {"vt600",          false, "/dev/ttyS0", CursorAddressing::kNoEntry, false, "no such VT"       },
    {"unknown",        false, "/dev/pts/3", CursorAddressing::kNoEntry, false, "an unknown name"  },
    {nullptr,          false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "unset, emulator"  },
    {"",               false, "/dev/pts/3", CursorAddressing::kNoEntry, true,  "empty, emulator"  },
    {nullptr,          false, "/dev/tty1",  CursorAddressing::kNoEntry, true,  "unset, console"   },
    {nullptr,          true,  "",           CursorAddressing::kNoEntry, true,  "unset, in tmux"   },
    {nullptr,          false, "/dev/ttyS0", CursorAddressing::kNoEntry, false, "unset, serial"    },
    {nullptr,          false, "/dev/tty",   CursorAddressing::kNoEntry, false, "unset, no number" },
    {nullptr,          false, "/dev/tty1x", CursorAddressing::kNoEntry, false, "unset, not a VT"  },
};

TEST(TerminalTypeRule, DrawsWhereTheCursorCanBeAddressedTheAnsiWay) {
  for (const RuleCase& rule : kRules) {
    // An empty TERM is passed as a value that is present but empty, and only nullptr becomes
    // nullopt, so the rule meets both forms.
    const TerminalFacts facts{
        rule.term != nullptr ? std::optional<std::string_view>{rule.term} : std::nullopt,
        rule.in_multiplexer, rule.device, rule.addressing};
    const std::string refusal = type_refusal(facts);
    // An empty refusal means the form can be drawn; otherwise the text is the reason.
    EXPECT_EQ(refusal.empty(), rule.drawn) << rule.why << ": " << refusal;
    if (!rule.drawn) {
      // A refusal has to fit on one line and name the TERM it turned down, if there was one.
      EXPECT_EQ(refusal.find('\n'), std::string::npos) << rule.why;
      if (rule.term != nullptr) {
        EXPECT_NE(refusal.find(rule.term), std::string::npos) << rule.why;
      }
    }
  }
}

}  // namespace
