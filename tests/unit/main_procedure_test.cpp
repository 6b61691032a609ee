// The main procedure's passes on the scripted console and the port recorder.
#include "app/main_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/case_name.h"
#include "tests/doubles/port_recorder.h"
#include "tests/doubles/scripted_console.h"

namespace {

using namespace keys;

struct ProgramRun {
  // The passes may go on without end, so running out of keys is a normal way for a test to stop,
  // and the results so far are still filled in.
  int status = -1;  // -1: the script ran out before the program ended
  Screen screen{};
  std::vector<PortAccess> accesses;
  std::vector<std::pair<int, int>> counts;  // the count bytes of each tone, in order
};

// Does not reset the port recorder, which is shared between tests. A caller must do that first, or
// the accesses of an earlier run are counted too.
ProgramRun run(ScriptedConsole& console) {
  ProgramRun result;
  FormFacility forms(console);
  try {
    main_procedure(forms);
  } catch (const QuitCalled& quit) {
    // A quit and a spent script both lead on to the copying below, so the screen and the ports can
    // be checked however the run ended.
    result.status = quit.status;
  } catch (const ScriptExhausted&) {
  }
  result.screen = console.screen();
  result.accesses = port_recorder().accesses();
  // Adding 2 to the index, rather than taking 2 from the size, keeps the unsigned arithmetic from
  // wrapping when fewer than two accesses were made.
  for (size_t i = 0; i + 2 < result.accesses.size(); ++i) {
    // This write comes before the two count bytes, low one first, so the next two accesses give
    // the tone's pitch.
    if (result.accesses[i] == port_out(0x43, 0xB6)) {
      result.counts.emplace_back(result.accesses[i + 1].value, result.accesses[i + 2].value);
    }
  }
  return result;
}

ProgramRun run(std::initializer_list<Keystrokes> script) {
  port_recorder().reset();
  ScriptedConsole console(script);
  return run(console);
}

TEST(MainProcedure, TheRoadOfOnePass) {
  // 1193182 / 440 is 2711, or 0x0A97, sent as 97 and then 0A. The two low bits of port 0x61 are
  // then set for the tone and cleared after it. Esc in the next form leaves zeros, which ends the
  // program.
  const ProgramRun result = run({"440", kEnter, "500", kPageDown, kEscape});
  EXPECT_EQ(result.status, 0);
  const std::vector<PortAccess> expected = {
      port_out(0x43, 0xB6), port_out(0x42, 0x97), port_out(0x42, 0x0A), port_in(0x61, 0x00),
      port_out(0x61, 0x03), port_in(0x61, 0x03),  port_out(0x61, 0x00),
  };
  EXPECT_EQ(result.accesses, expected);
}

using Counts = std::vector<std::pair<int, int>>;
// Low byte, then high byte. -5 fits 1193182 / -5 = -238636 split by a division by 256 cut toward
// zero: the remainder -44 is 0xD4, and the quotient -932 has the low byte 0x5C. An arithmetic
// shift would give 0x5B instead.
const std::pair<int, int> k440{0x97, 0x0A}, k880{0x4B, 0x05}, kNoFrequency{0, 0},
    kMinus5{0xD4, 0x5C}, kMinus10{0xEA, 0x2E}, k1000{0xA9, 0x04};

struct PassCase {
  const char* what;
  std::initializer_list<Keystrokes> script;
  Counts tones;  // the tones played, in order
  int status;
};

// clang-format off
const PassCase kPassCases[] = {
    {"all zero, Enter six times", {kEnter, kEnter, kEnter, kEnter, kEnter, kEnter}, {}, 0},
    {"Esc at once", {kEscape}, {}, 0},
    {"440 and -440 sum to zero",
     {"440", kEnter, "-440", kEnter, "880", kEnter, "5", kPageDown}, {}, 0},
    {"frequency 0 plays", {kEnter, "100", kPageDown, kEscape}, {kNoFrequency}, 0},
    {"a negative first pair plays", {"-5", kPageDown, kEscape}, {kMinus5}, 0},
    {"a second pair summing to 0 is skipped",
     {"440", kEnter, "1", kEnter, "500", kEnter, "-500", kPageDown, kEscape}, {k440}, 0},
    {"second and third pairs summing to exactly 1 play",
     {"440", kEnter, "1", kEnter, "-10", kEnter, "11", kEnter, "880", kEnter, "-879", kEnter,
      kEscape},
     {k440, kMinus10, k880}, 0},
    {"a second pair summing to more plays",
     {"440", kEnter, "1", kEnter, "-10", kEnter, "20", kPageDown, kEscape}, {k440, kMinus10}, 0},
    {"a negative third pair is skipped",
     {"440", kEnter, "1", kCtrlEnd, "-10", kUp, "2", kPageDown, kEscape}, {k440}, 0},
    {"first and third pairs, in order",
     {"440", kEnter, "1", kDown, kDown, kDown, "880", kEnter, "2", kEnter, kEscape},
     {k440, k880}, 0},
    {"all three, in order",
     {"440", kEnter, "1", kEnter, "1000", kEnter, "1", kEnter, "880", kEnter, "1", kEnter, kEscape},
     {k440, k1000, k880}, 0},
    {"Esc takes back the duration; the pair still plays with zero passes",
     {"440", kEnter, "700", kEscape, kEscape}, {k440}, 0},
    {"a lone minus reads as zero and ends", {"-", kPageDown}, {}, 0},
    {"pass after pass", {"440", kPageDown, "880", kPageDown, kEscape}, {k440, k880}, 0},
    {"quit prompt A", {"440", kAltC, "A"}, {}, 1},
};
// clang-format on

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.what; }

class Passes : public testing::TestWithParam<PassCase> {};

// A first pair summing to 0 ends the program, and any other sum plays, even a negative one. The
// later pairs need a sum of at least 1: -10 and 11 play, 500 and -500 do not, nor does a third
// pair of 2 and -10.
TEST_P(Passes, PlayWhatThePassRulesSay) {
  const PassCase& c = GetParam();
  const ProgramRun result = run(c.script);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.counts, c.tones);
  // An empty list of counts shows only that no tone was set up. This also rules out accesses
  // outside that sequence, such as one to port 0x61.
  if (c.tones.empty()) {
    EXPECT_TRUE(result.accesses.empty()) << "no port is touched";
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Passes, testing::ValuesIn(kPassCases), NamedByWhat());

TEST(MainProcedure, EndingLeavesTheFormWithTheCursorOnRow23) {
  // 7 and -7 sum to 0, so the program ends without a tone and without clearing the form.
  const ProgramRun result = run({"7", kEnter, "-7", kPageDown});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(text_at(result.screen, 1, 10, 27), "Enter frequency           7");
  EXPECT_EQ(text_at(result.screen, 2, 10, 27), "      duration           -7");
  EXPECT_EQ(result.screen.cursor_row, 23);
  EXPECT_EQ(result.screen.cursor_column, 0);
}

// The next pass starts from a blank screen: what the last one left on it (here the insert
// mark; insert mode itself is kept) is gone, and the form shows exactly as at the start.
TEST(MainProcedure, TheNextPassShowsAClearedFormOfZeros) {
  // An empty script stops at the first key, which gives the starting form to compare with.
  const Screen first_form = run({}).screen;
  const ProgramRun result = run({"440", kEnter, kInsert, "1", kPageDown});  // then it ends
  // The -1 shows that the program went on to a second form and was waiting for a key there when
  // the script ran out.
  EXPECT_EQ(result.status, -1);
  ASSERT_EQ(result.counts.size(), 1u);
  for (int row : {1, 2, 4, 5, 7, 8}) EXPECT_EQ(text_at(result.screen, row, 27, 10), "         0");
  for (int row = 0; row < kScreenRows; ++row) {
    EXPECT_EQ(row_text(result.screen, row), row_text(first_form, row)) << "row " << row;
    EXPECT_EQ(row_attributes(result.screen, row), row_attributes(first_form, row)) << "row " << row;
  }
  EXPECT_EQ(result.screen.cursor_row, 1);
  EXPECT_EQ(result.screen.cursor_column, 27);
}

TEST(MainProcedure, KeysTypedDuringAToneReachTheNextPass) {
  port_recorder().reset();
  ScriptedConsole console({"440", kEnter, "1", kPageDown});
  // The second tone makes the same port write, so without this flag the keys would be typed again.
  bool typed = false;
  port_recorder().on_write = [&](uint16_t port, uint8_t value) {
    // Both low bits set is the write that starts the tone, so the keys arrive while it sounds.
    if (port == 0x61 && (value & 3) == 3 && !typed) {
      console.type({"1000", kPageDown, kEscape});
      typed = true;
    }
  };
  const ProgramRun result = run(console);
  // The recorder outlives this test, and the callback refers to local variables, so it must be
  // removed before they go.
  port_recorder().on_write = nullptr;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.counts, (Counts{k440, k1000}));
}

// The count bytes the timer is given for `frequency_hz`, from 19 Hz up.
std::pair<int, int> count_bytes_of(int frequency_hz) {
  // Whole division drops the fraction: 100 Hz gives 11931, or 0x2E9B, returned as 9B and 2E. At 19
  // Hz the count is 62799; at 18 it would be 66287 and no longer fit in two bytes.
  const int count = 1193182 / frequency_hz;
  return {count & 0xFF, count >> 8};
}

// Types a tune of one-tone passes, each of its own pitch, all at once; returns its tones.
Counts type_tune(ScriptedConsole& console, int passes) {
  Counts tones;
  for (int i = 0; i < passes; ++i) {
    // A pitch of its own for each pass makes a lost or swapped one visible. The duration stays 0,
    // but the frequency alone makes the sum nonzero, so the tone is still played.
    const int frequency_hz = 100 + i;
    console.type({std::to_string(frequency_hz).c_str(), kPageDown});
    tones.push_back(count_bytes_of(frequency_hz));
  }
  return tones;
}

TEST(MainProcedure, ATuneOfManyTimesTheTypeAheadPlaysWholeInOrder) {
  port_recorder().reset();
  ScriptedConsole console;
  // At four keys or more a pass, this types about three times what the type-ahead holds.
  const Counts tune = type_tune(console, 3 * TypeAhead::kCapacity / 4);  // 4-5 keys a pass
  // No key ends this last input, so the run stops with the 7 standing in the form.
  console.type({"7"});
  const ProgramRun result = run(console);
  EXPECT_EQ(result.status, -1);
  ASSERT_EQ(result.counts.size(), tune.size()) << "passes lost";
  EXPECT_TRUE(result.counts == tune) << "the tones out of order or out of tune";
  EXPECT_EQ(text_at(result.screen, 1, 27, 10), "7         ")
      << "the key after the tune stands in the next form";
}

TEST(MainProcedure, AnAltCBehindMoreThanTheTypeAheadHoldsIsActedOnOnceSeen) {
  port_recorder().reset();
  ScriptedConsole console;
  // About twice the capacity in keys, so the Alt-C behind them cannot be seen at first.
  const Counts tune = type_tune(console, TypeAhead::kCapacity / 2);
  console.type({kAltC, "A"});
  const ProgramRun result = run(console);
  EXPECT_EQ(result.status, 1);
  ASSERT_FALSE(result.counts.empty()) << "the passes typed beyond its sight play first";
  // Needed before the comparison below as well: it reads as many tones from the tune as were
  // played, so the tune must not be the shorter one.
  ASSERT_LT(result.counts.size(), tune.size()) << "the passes seen ahead of Alt-C are given up";
  EXPECT_TRUE(std::equal(result.counts.begin(), result.counts.end(), tune.begin()))
      << "those played are the first ones, in order";
}

TEST(MainProcedure, AnAltCTypedDuringAToneQuitsBeforeTheNextForm) {
  port_recorder().reset();
  ScriptedConsole console({"440", kEnter, "1", kPageDown});
  // No flag is needed here, as the quit comes before a second tone could type the keys again.
  port_recorder().on_write = [&](uint16_t port, uint8_t value) {
    if (port == 0x61 && (value & 3) == 3) console.type({"12", kEnter, kAltC, "a"});
  };
  const ProgramRun result = run(console);
  port_recorder().on_write = nullptr;
  EXPECT_EQ(result.status, 1);
  // The 12 typed ahead of Alt-C is dropped and never becomes a tone.
  EXPECT_EQ(result.counts, (Counts{k440}));
}

}  // namespace
