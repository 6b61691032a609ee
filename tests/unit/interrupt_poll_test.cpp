// The interrupt poll and its quit prompt, with keys typed ahead.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/form_fixture.h"

namespace {

using namespace keys;

// Turns the exception of a quit into its status. -1 means the poll returned normally, and it
// cannot be confused with the answers 0 and 1.
int quit_status(FormFacility& forms) {
  try {
    forms.interrupt_poll();
  } catch (const QuitCalled& quit) {
    return quit.status;
  }
  return -1;
}

TEST(InterruptPoll, LeavesOrdinaryKeysForTheFormInput) {
  FormFixture form;
  form.console.type({"440", kPageDown});
  // The poll may look through the waiting keys but must leave them in order, or the 440 would not
  // arrive whole.
  form.forms.interrupt_poll();
  form.forms.form_input();
  EXPECT_EQ(form.value(0), 440);
}

TEST(InterruptPoll, QuitPromptAnswers) {
  struct {
    std::initializer_list<Keystrokes> script;
    int status;
  } const cases[] = {
      {{kAltC, "Q"},                         0},
      {{kAltC, "q"},                         0},
      {{kAltC, "A"},                         1},
      {{kAltC, "a"},                         1},
      {{kAltC, "xyz", kEnter, kEscape, "a"}, 1},
      {{"123", kEnter, kAltC, "q"},          0}, // behind other keys, still the one looked at
  };
  // Keys that are no answer, such as xyz, Enter and Esc, leave the prompt waiting. Quitting does
  // not blank it, so it can still be read from the screen afterwards.
  for (const auto& c : cases) {
    FormFixture form;
    form.console.type(c.script);
    EXPECT_EQ(quit_status(form.forms), c.status);
    EXPECT_EQ(text_at(form.console.screen(), 0, 60, 14), "QUIT? (Q/A/I) ");
  }
}

TEST(InterruptPoll, KeysBeyondTheTypeAheadWaitTheirTurn) {
  FormFixture form;
  constexpr int kPasses = 30;  // four keys a pass: more than the type-ahead holds
  for (int pass = 0; pass < kPasses; ++pass) {
    form.console.type({std::to_string(100 + pass).c_str(), kPageDown});
  }
  // Each pass takes exactly four keys. A key lost or moved would shift the digits of the passes
  // after it.
  for (int pass = 0; pass < kPasses; ++pass) {
    form.forms.interrupt_poll();
    form.forms.form_input();
    EXPECT_EQ(form.value(0), 100 + pass) << "pass " << pass;
  }
  EXPECT_EQ(form.console.keys_left(), 0u);
}

TEST(InterruptPoll, IgnoreBlanksThePromptAndDropsTheKeysBeforeIt) {
  FormFixture form;
  form.forms.move_cursor(5, 5);
  form.console.type({"99", kAltC, "I", "7", kPageDown});
  form.forms.interrupt_poll();
  EXPECT_EQ(text_at(form.screen(), 0, 60, 20), std::string(20, ' '));
  EXPECT_EQ(form.screen().cursor_row, 5) << "the cursor goes back";
  EXPECT_EQ(form.screen().cursor_column, 5);
  form.forms.form_input();
  EXPECT_EQ(form.value(0), 7) << "the 99 typed before Alt-C was discarded";
}

TEST(InterruptPoll, PauseDiscardsThePendingKeysAndSwallowsTheNext) {
  FormFixture form;
  form.console.type({"11", kCtrlS, "22"});
  // These must arrive after the pause has begun, or they would be dropped with the 11 and 22. If
  // the 3 were not swallowed the field would hold 35.
  form.console.type_later({"3", "5", kPageDown});
  form.forms.interrupt_poll();
  form.forms.form_input();
  EXPECT_EQ(form.value(0), 5) << "11 and 22 were pending and dropped; the 3 ended the pause";
}

TEST(InterruptPoll, AltCEndsAPauseWithTheQuitPrompt) {
  FormFixture form;
  form.console.type({kCtrlS});
  form.console.type_later({kAltC, "a"});
  EXPECT_EQ(quit_status(form.forms), 1);
}

TEST(QuitPromptInForm, EditingResumesInTheSameField) {
  FormFixture form;
  // The 44 is already in the field when Alt-C comes, so it is kept, and the 5 goes on behind it.
  form.input({"44", kAltC, "I", "5", kPageDown});
  EXPECT_EQ(form.value(0), 445);
  EXPECT_EQ(row_text(form.screen(), 0), std::string(80, ' '));
}

TEST(QuitPromptInForm, QuitsWithTheAnsweredStatus) {
  FormFixture form;
  form.console.type({"44", kAltC, "A"});
  try {
    form.forms.form_input();
    // Without this the test would pass if the input simply returned.
    FAIL() << "the prompt should have quit";
  } catch (const QuitCalled& quit) {
    EXPECT_EQ(quit.status, 1);
  }
  EXPECT_EQ(text_at(form.console.screen(), 1, 27, 10), "44        ") << "the screen is left as is";
}

TEST(ClearScreen, PollsFirst) {
  FormFixture form;
  // The fixture has already cleared the screen once, so the keys can be typed only after it is
  // built.
  form.console.type({kAltC, "Q"});
  EXPECT_THROW(form.forms.clear_screen(), QuitCalled);
}

}  // namespace
