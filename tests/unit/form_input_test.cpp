// The form input, key by key: what the variables hold and the screen shows.
#include <gtest/gtest.h>

#include <array>

#include "tests/case_name.h"
#include "tests/unit/form_fixture.h"

namespace {

using namespace keys;

TEST(FormScreen, ShowsSixLabelsAndZeroFieldsInReverseVideo) {
  FormFixture form;
  // With no keys typed the input throws at its first read, which leaves the screen as the user
  // sees it before typing.
  EXPECT_THROW(form.forms.form_input(), ScriptExhausted);
  const Screen& screen = form.console.screen();
  const std::string blank(80, ' ');
  // One space parts the label from the field, which is ten columns with its 0 at the right. A row
  // adds up to 10 + 16 + 1 + 10 + 43 = 80 columns, which puts the field at columns 27 to 36.
  const std::string field = " " + std::string(9, ' ') + "0" + std::string(43, ' ');
  // One letter for each column: 'f' for the ten of the field, 's' for the screen around them.
  const std::string field_row_attributes =
      std::string(27, 's') + std::string(10, 'f') + std::string(43, 's');
  for (int row = 0; row < 25; ++row) {
    SCOPED_TRACE(row);
    switch (row) {
      case 1:
      case 4:
      case 7:
        EXPECT_EQ(row_text(screen, row), std::string(10, ' ') + "Enter frequency " + field);
        EXPECT_EQ(row_attributes(screen, row), field_row_attributes);
        break;
      case 2:
      case 5:
      case 8:
        EXPECT_EQ(row_text(screen, row), std::string(10, ' ') + "      duration  " + field);
        EXPECT_EQ(row_attributes(screen, row), field_row_attributes);
        break;
      // The rows between and around the pairs are checked as well, so stray text or a field colour
      // running over shows up here.
      default:
        EXPECT_EQ(row_text(screen, row), blank);
        EXPECT_EQ(row_attributes(screen, row), std::string(80, 's'));
    }
  }
  EXPECT_EQ(screen.cursor_row, 1) << "the input starts in the first column of the first field";
  EXPECT_EQ(screen.cursor_column, 27);
}

struct InputCase {
  const char* what;
  // Copying a case copies only the list's handle, not the keys. The keys live as long as the table
  // at namespace scope, so the copies that googletest keeps stay valid.
  std::initializer_list<Keystrokes> script;  // must end the form input
  std::array<double, 6> values;              // FREQ1, DUR1, FREQ2, DUR2, FREQ3, DUR3
};

// clang-format off
const InputCase kInputCases[] = {
    {"the road of one pass", {"440", kEnter, "500", kPageDown}, {440, 500, 0, 0, 0, 0}},
    {"Enter six times", {kEnter, kEnter, kEnter, kEnter, kEnter, kEnter}, {0, 0, 0, 0, 0, 0}},
    {"Esc at once", {kEscape}, {0, 0, 0, 0, 0, 0}},
    {"Esc takes back the field being edited",
     {"440", kEnter, "700", kEscape}, {440, 0, 0, 0, 0, 0}},
    {"Esc gives a field the value it had when the cursor came in",
     {"440", kEnter, kUp, "7", kEscape}, {440, 0, 0, 0, 0, 0}},
    {"a lone sign reads as 0", {"-", kPageDown}, {0, 0, 0, 0, 0, 0}},
    {"negative numbers", {"-440", kEnter, "-5", kPageDown}, {-440, -5, 0, 0, 0, 0}},
    {"ten digits move on without Enter",
     {"1234567890", "5", kPageDown}, {1234567890, 5, 0, 0, 0, 0}},
    {"the point leaves the field", {"4.5", kPageDown}, {4, 5, 0, 0, 0, 0}},
    {"the point in the last field ends the input", {kCtrlEnd, "7."}, {0, 0, 0, 0, 0, 7}},
    {"ten digits in the last field end the input",
     {kCtrlEnd, "9999999999"}, {0, 0, 0, 0, 0, 9999999999.0}},
    {"Enter on the last field ends the input",
     {kDown, kDown, kDown, kDown, kDown, "6", kEnter}, {0, 0, 0, 0, 0, 6}},
    {"Down stays on the last field", {kCtrlEnd, kDown, kDown, "3", kPageDown}, {0, 0, 0, 0, 0, 3}},
    {"Up stays on the first field", {kUp, "3", kPageDown}, {3, 0, 0, 0, 0, 0}},
    {"Up and Down move between fields",
     {kDown, kDown, "7", kUp, "8", kPageDown}, {0, 8, 7, 0, 0, 0}},
    {"Tab and Shift-Tab move like Down and Up",
     {kTab, kTab, "7", kShiftTab, "8", kPageDown}, {0, 8, 7, 0, 0, 0}},
    {"Ctrl-End and Ctrl-Home do not end the input",
     {kCtrlEnd, "9", kCtrlHome, "8", kPageDown}, {8, 0, 0, 0, 0, 9}},
    {"only first and third pair",
     {"440", kEnter, "5", kDown, kDown, kDown, "880", kEnter, "6", kEnter}, {440, 5, 0, 0, 880, 6}},
    {"PgUp ends, storing the current field", {"12", kPageUp}, {12, 0, 0, 0, 0, 0}},
    {"Ctrl-W ends, storing the current field", {"13", kCtrlW}, {13, 0, 0, 0, 0, 0}},
    {"Ctrl-C ends, storing the current field", {"14", kCtrlC}, {14, 0, 0, 0, 0, 0}},
    {"overwrite after moving left", {"123", kLeft, kLeft, "9", kPageDown}, {193, 0, 0, 0, 0, 0}},
    {"insert mode shifts right",
     {kInsert, "123", kHome, "9", kInsert, kPageDown}, {9123, 0, 0, 0, 0, 0}},
    {"Backspace deletes left of the cursor", {"123", kBackspace, kPageDown}, {12, 0, 0, 0, 0, 0}},
    {"Backspace at the first column does nothing",
     {"1", kLeft, kBackspace, kPageDown}, {1, 0, 0, 0, 0, 0}},
    {"Del deletes under the cursor, closing up",
     {"123", kHome, kDelete, kPageDown}, {23, 0, 0, 0, 0, 0}},
    {"Right never leaves the field",
     {"12", kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, "5",
      kPageDown},
     {12, 0, 0, 0, 0, 0}},
    {"a cursor key first keeps the old text", {kHome, "7", kPageDown}, {7, 0, 0, 0, 0, 0}},
    {"End goes past the last character", {"12", kHome, kEnd, "3", kPageDown}, {123, 0, 0, 0, 0, 0}},
    {"the tenth character after End moves on",
     {"123456789", kHome, kEnd, "0", "5", kPageDown}, {1234567890, 5, 0, 0, 0, 0}},
    {"the tenth character after Right moves on",
     {"123456789", kHome, kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight,
      "0", "5", kPageDown}, {1234567890, 5, 0, 0, 0, 0}},
    {"Ctrl-Y deletes to the end", {"1234", kLeft, kLeft, kCtrlY, kPageDown}, {12, 0, 0, 0, 0, 0}},
    {"Ctrl-U restores the field", {"1234", kCtrlU, kPageDown}, {0, 0, 0, 0, 0, 0}},
    {"Ctrl-U then typing starts afresh", {"1234", kCtrlU, "5", kPageDown}, {5, 0, 0, 0, 0, 0}},
    {"other characters are ignored", {"a4x,4 q", kPageDown}, {44, 0, 0, 0, 0, 0}},
    {"Ctrl-Break's empty key is ignored", {"4", keys::kNone, "4", kPageDown}, {44, 0, 0, 0, 0, 0}},
    {"a field only passed through keeps its value",
     {kEnter, "5", kUp, kPageDown}, {0, 5, 0, 0, 0, 0}},
};
// clang-format on

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.what; }

// Googletest finds the PrintTo above through the namespace of InputCase, so the two must stay
// together for a failure to print the case's description instead of its bytes.
class FormInput : public testing::TestWithParam<InputCase> {};

// Reads the variables back after the whole script. For example, 123 and two Lefts put the cursor
// on the 2, a 9 overwrites it, and 193 is stored. In 4.5 the point leaves the field, so the 5
// lands in the next one.
TEST_P(FormInput, StoresWhatWasTyped) {
  const InputCase& c = GetParam();
  FormFixture form;
  // A script that does not end the input runs out of keys, and the exception fails the case.
  form.input(c.script);
  for (int i = 0; i < 6; ++i) {
    // Exact comparison is right here: the values are whole numbers, and even 9999999999 is held
    // exactly by a double.
    EXPECT_EQ(form.value(i), c.values[i]) << "field " << i;
    // Editing may change the value only. The width and decimals describe how the field is shown
    // and must come through unchanged.
    EXPECT_EQ((form.variables.*kFormLayout[i].field).width, 10);
    EXPECT_EQ((form.variables.*kFormLayout[i].field).decimals, 0);
  }
  // Catches an input that ends too early, which the values alone might not show when the remaining
  // keys would not have changed them.
  EXPECT_EQ(form.console.keys_left(), 0u) << "the input ended before the script did";
  EXPECT_EQ(form.console.screen().cursor_row, 23);
  EXPECT_EQ(form.console.screen().cursor_column, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, FormInput, testing::ValuesIn(kInputCases), NamedByWhat());

TEST(FormInputScreen, AFieldLeftIsShownAgainRightAligned) {
  FormFixture form;
  // Enter leaves the first field, which is then shown afresh from its value, while Esc ends the
  // input inside the second. The 7 therefore stays at the left on the screen although the variable
  // is 0 again.
  form.input({"440", kEnter, "7", kEscape});
  EXPECT_EQ(form.field_text(0), "       440");
  EXPECT_EQ(form.field_text(1), "7         ") << "Esc leaves what was typed on the screen";
  EXPECT_EQ(form.value(1), 0);
}

TEST(FormInputScreen, TheFirstCharacterBlanksTheFieldOnlyBeforeAnyEditingKey) {
  struct Case {
    // May be empty, in which case the 6 is the first key in the field.
    std::initializer_list<Keystrokes> editing;  // keys pressed on entering the second field
    const char* shown;                          // what it shows once 6 is typed
  };
  // clang-format off
  const Case cases[] = {
      {{},                 "6         "},
      {{kHome},            "6        0"},
      {{kRight},           " 6       0"},
      {{kInsert, kInsert}, "6        0"},  // insert mode on and off again: still editing
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new form for each case, since the typed text and the insert mode would otherwise carry
    // over.
    FormFixture form;
    form.console.type({"5", kEnter});
    // The scripts add up in the order typed: 5 and Enter lead to the second field, the editing
    // keys follow, then the 6.
    form.console.type(c.editing);
    form.input({"6", kEscape});
    EXPECT_EQ(form.field_text(0), "         5");
    // The field starts as nine blanks and a 0. Typed at once, the 6 clears it; after Home it
    // overwrites the first column and the 0 stays; after Right it lands one column further on.
    EXPECT_EQ(form.field_text(1), c.shown) << c.editing.size() << " editing keys";
  }
}

TEST(FormInputScreen, TheCursorFollowsTheTyping) {
  FormFixture form;
  // Down stores the 44 and enters the field on row 2. The 1 is then written in column 27 and the
  // cursor stops one past it, in 28.
  form.console.type({"44", kDown, "1"});
  EXPECT_THROW(form.forms.form_input(), ScriptExhausted);
  EXPECT_EQ(form.console.screen().cursor_row, 2);
  EXPECT_EQ(form.console.screen().cursor_column, 28);
  EXPECT_EQ(form.field_text(0), "        44");
  EXPECT_EQ(form.field_text(1), "1         ");
}

TEST(FormInputScreen, InsertShowsAndHidesItsIndicator) {
  FormFixture form;
  form.console.type({kInsert});
  // The script runs out right after Insert, which stops the input with the indicator still
  // showing.
  EXPECT_THROW(form.forms.form_input(), ScriptExhausted);
  EXPECT_EQ(text_at(form.console.screen(), 0, 60, 8), "<insert>");
  EXPECT_TRUE(form.forms.insert_mode());
  // A second input on the same form still has insert mode on, so this Insert turns it off and must
  // blank the indicator.
  form.input({kInsert, kEscape});
  EXPECT_EQ(row_text(form.screen(), 0), std::string(80, ' '));
  EXPECT_FALSE(form.forms.insert_mode());
}

TEST(FormInputScreen, InsertModeDropsWhatIsPushedOffTheEnd) {
  FormFixture form;
  // The nine digits leave one blank at the end. The 0 put in at the front pushes that blank out,
  // and the ten columns are full.
  form.input({"123456789", kHome, kInsert, "0", kEscape});
  EXPECT_EQ(form.field_text(0), "0123456789");
  FormFixture full;
  // Insert counts as an editing key, so the old text is not cleared. The 1 pushes its 0 off the
  // end, the other digits push out blanks, and the 0 at the front takes the last one.
  full.input({kInsert, "123456789", kHome, "0", kEscape});
  EXPECT_EQ(full.field_text(0), "0123456789");
  EXPECT_EQ(full.value(0), 0) << "Esc gave the variable its entry value";
}

TEST(FormInputVariables, AFieldPassedThroughKeepsAValueItCouldNotShow) {
  ScriptedConsole console({kEnter, kLeft, kPageDown});
  FormFacility forms(console);
  // With no decimals 3.7 is shown as 4, so reading the screen back would change the variable. That
  // makes it visible which fields were read back.
  NumericValue first{3.7, 10, 0};
  NumericValue second{3.7, 10, 0};
  forms.create_field(first);
  // A field is created at the cursor, so it has to move to a row of its own before the second one.
  forms.move_cursor(1, 0);
  forms.create_field(second);
  EXPECT_EQ(text_at(forms.screen(), 0, 0, 10), "         4");
  // Enter passes through the first field. Left in the first column of the second changes no text,
  // but it counts as use, so PgDn stores the 4 shown there.
  forms.form_input();
  EXPECT_EQ(first.value, 3.7) << "untouched: the variable is not read back";
  EXPECT_EQ(second.value, 4) << "used (Left): the shown text is read back";
}

TEST(FormInputVariables, NoFieldsEndsAtOnce) {
  ScriptedConsole console;
  FormFacility forms(console);
  // There are no keys, so an attempt to read one would throw and fail the test.
  forms.form_input();
  EXPECT_EQ(forms.screen().cursor_row, 23);
}

TEST(FormInputVariables, ReleasedFieldsAreNotEdited) {
  ScriptedConsole console({"5", kPageDown});
  FormFacility forms(console);
  NumericValue old_field = standard_number(1);
  forms.create_field(old_field);
  // From here on the input must neither visit old_field nor write to it, so the 5 goes to the
  // field created afterwards.
  forms.release_fields();
  NumericValue new_field = standard_number(2);
  forms.move_cursor(3, 0);
  forms.create_field(new_field);
  forms.form_input();
  EXPECT_EQ(old_field.value, 1);
  EXPECT_EQ(new_field.value, 5);
}

TEST(FormInputScreen, TextPastTheLastColumnIsCutOff) {
  ScriptedConsole console;
  FormFacility forms(console);
  // Columns 75 to 79 leave room for five of the eight letters. The cursor then stays on 79 instead
  // of going past the edge or to another row.
  forms.move_cursor(24, 75);
  forms.write_text("abcdefgh");
  EXPECT_EQ(text_at(forms.screen(), 24, 75, 5), "abcde");
  EXPECT_EQ(forms.screen().cursor_column, 79);
  // The field starts in column 79 and has one column left. The two digits of 12 do not fit, and an
  // asterisk is shown rather than half a number.
  NumericValue wide = standard_number(12);
  forms.create_field(wide);
  EXPECT_EQ(text_at(forms.screen(), 24, 79, 1), "*") << "a field cut to one column";
}

}  // namespace
