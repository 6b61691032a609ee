// The form input: editing every entry field of the form together.
#include "forms/form_facility.h"

enum class FormAction : uint8_t {
  kIgnore,         // nothing, not even a mark that the field was used
  kType,           // an accepted character: digits, sign, point
  kNextOrFinish,   // Enter: the next field, or the end on the last one
  kNextField,      // stays on the last field
  kPreviousField,  // stays on the first field
  kFirstField,
  kLastField,
  kFinish,   // ends the form input, keeping what was stored
  kAbandon,  // Esc: ends it, giving the current field's variable back
  kLeft,
  kRight,
  kHome,
  kEnd,
  kBackspace,
  kDelete,
  kDeleteToEnd,  // Ctrl-Y
  kRestore,      // Ctrl-U: the field as it was when the cursor came in
  kToggleInsert,
  kInterrupt,  // Alt-C, Ctrl-S: what the interrupt poll does with them
};

namespace {

struct KeyBinding {
  Key key;
  FormAction action;
};

// Every key the form input knows, but the interrupt keys (form_facility.cpp);
// adding a key is adding a row.
constexpr KeyBinding kKeyBindings[] = {
    {keys::kEnter,     FormAction::kNextOrFinish },
    {keys::kDown,      FormAction::kNextField    },
    {keys::kTab,       FormAction::kNextField    },
    {keys::kShiftTab,  FormAction::kPreviousField},
    {keys::kUp,        FormAction::kPreviousField},
    {keys::kCtrlHome,  FormAction::kFirstField   },
    {keys::kCtrlEnd,   FormAction::kLastField    },
    {keys::kPageUp,    FormAction::kFinish       },
    {keys::kPageDown,  FormAction::kFinish       },
    {keys::kCtrlW,     FormAction::kFinish       },
    {keys::kCtrlC,     FormAction::kFinish       },
    {keys::kEscape,    FormAction::kAbandon      },
    {keys::kLeft,      FormAction::kLeft         },
    {keys::kRight,     FormAction::kRight        },
    {keys::kHome,      FormAction::kHome         },
    {keys::kEnd,       FormAction::kEnd          },
    {keys::kBackspace, FormAction::kBackspace    },
    {keys::kDelete,    FormAction::kDelete       },
    {keys::kCtrlY,     FormAction::kDeleteToEnd  },
    {keys::kCtrlU,     FormAction::kRestore      },
    {keys::kInsert,    FormAction::kToggleInsert },
};

constexpr bool is_accepted_character(uint8_t c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

FormAction action_for(Key key) {
  for (const KeyBinding& binding : kKeyBindings) {
    if (keys::matches(key, binding.key)) return binding.action;
  }
  return is_accepted_character(keys::character_of(key)) ? FormAction::kType : FormAction::kIgnore;
}

// Whether an action counts as the field having been used, so that leaving
// it reads its text back into the variable. Typing marks it itself, before
// it may move on to the next field.
constexpr bool marks_field_used(FormAction action) {
  switch (action) {
    case FormAction::kType:
    case FormAction::kIgnore:
    case FormAction::kToggleInsert:
    case FormAction::kInterrupt:
    case FormAction::kNextOrFinish:
    case FormAction::kNextField:
    case FormAction::kPreviousField:
    case FormAction::kFirstField:
    case FormAction::kLastField:
    case FormAction::kFinish:
    case FormAction::kAbandon:
    case FormAction::kRestore:
      return false;
    default:
      return true;
  }
}

}  // namespace

// The field being edited, and what has happened in it since the cursor came.
struct FormFacility::Editing {
  int index;                 // which field
  int cursor;                // column within the field
  bool used;                 // a key was used that changes or moves within it
  bool blanks_first;         // no editing or cursor key yet: the first character blanks it
  NumericValue entry_value;  // the variable as it was when the cursor came
  char entry_text[kScreenColumns];
  bool finished;  // the form input is over
};

void FormFacility::enter_field(Editing& editing, int index) {
  const EntryField& field = fields_[index];
  editing.index = index;
  editing.cursor = 0;
  editing.used = false;
  editing.blanks_first = true;
  editing.entry_value = *field.variable;
  for (int i = 0; i < field.width; ++i) editing.entry_text[i] = field.text[i];
}

void FormFacility::leave_field(const Editing& editing) {
  EntryField& field = fields_[editing.index];
  if (!editing.used) return;  // a field only passed through keeps its variable
  *field.variable = standard_number(read_number(field.text, field.width));
  format_number(*field.variable, field.text, field.width);
  show_field(field);
}

void FormFacility::go_to_field(Editing& editing, int index) {
  if (index == editing.index) return;
  leave_field(editing);
  enter_field(editing, index);
}

void FormFacility::type_character(Editing& editing, char c) {
  EntryField& field = fields_[editing.index];
  if (editing.blanks_first) {
    // A new number is typed from the left over a blank field.
    for (int i = 0; i < field.width; ++i) field.text[i] = ' ';
    editing.cursor = 0;
    editing.blanks_first = false;
  }
  if (insert_mode_) {
    for (int i = field.width - 1; i > editing.cursor; --i) field.text[i] = field.text[i - 1];
  }
  field.text[editing.cursor] = c;
  show_field(field);
  editing.used = true;
  // The point and the last column leave the field as Enter does.
  if (c == '.' || editing.cursor == field.width - 1) {
    next_or_finish(editing);
  } else {
    ++editing.cursor;
  }
}

void FormFacility::next_or_finish(Editing& editing) {
  if (editing.index + 1 < field_count_) {
    go_to_field(editing, editing.index + 1);
  } else {
    leave_field(editing);
    editing.finished = true;
  }
}

void FormFacility::delete_at(Editing& editing, int column) {
  EntryField& field = fields_[editing.index];
  for (int i = column; i + 1 < field.width; ++i) field.text[i] = field.text[i + 1];
  field.text[field.width - 1] = ' ';
  show_field(field);
}

void FormFacility::apply(Editing& editing, FormAction action, Key key) {
  EntryField& field = fields_[editing.index];
  const int last_column = field.width - 1;
  switch (action) {
    case FormAction::kIgnore:
      break;
    case FormAction::kType:
      type_character(editing, static_cast<char>(keys::character_of(key)));
      break;
    case FormAction::kNextOrFinish:
      next_or_finish(editing);
      break;
    case FormAction::kNextField:
      if (editing.index + 1 < field_count_) go_to_field(editing, editing.index + 1);
      break;
    case FormAction::kPreviousField:
      if (editing.index > 0) go_to_field(editing, editing.index - 1);
      break;
    case FormAction::kFirstField:
      go_to_field(editing, 0);
      break;
    case FormAction::kLastField:
      go_to_field(editing, field_count_ - 1);
      break;
    case FormAction::kFinish:
      leave_field(editing);
      editing.finished = true;
      break;
    case FormAction::kAbandon:
      // The screen keeps what was typed; the variable does not take it.
      *field.variable = editing.entry_value;
      editing.finished = true;
      break;
    case FormAction::kLeft:
      if (editing.cursor > 0) --editing.cursor;
      break;
    case FormAction::kRight:
      if (editing.cursor < last_column) ++editing.cursor;
      break;
    case FormAction::kHome:
      editing.cursor = 0;
      break;
    case FormAction::kEnd: {
      int end = field.width;
      while (end > 0 && field.text[end - 1] == ' ') --end;
      editing.cursor = end > last_column ? last_column : end;
      break;
    }
    case FormAction::kBackspace:
      if (editing.cursor > 0) delete_at(editing, --editing.cursor);
      break;
    case FormAction::kDelete:
      delete_at(editing, editing.cursor);
      break;
    case FormAction::kDeleteToEnd:
      for (int i = editing.cursor; i < field.width; ++i) field.text[i] = ' ';
      show_field(field);
      break;
    case FormAction::kRestore:
      for (int i = 0; i < field.width; ++i) field.text[i] = editing.entry_text[i];
      show_field(field);
      *field.variable = editing.entry_value;
      editing.cursor = 0;
      editing.used = false;  // as if the cursor had just come in
      editing.blanks_first = true;
      break;
    case FormAction::kToggleInsert:
      toggle_insert_mode();
      break;
    case FormAction::kInterrupt:
      (this->*interrupt_key(key)->act)();
      break;
  }
  if (marks_field_used(action)) editing.used = true;
  // Ins is an editing key too, though it changes nothing a leaving field reads back.
  if (marks_field_used(action) || action == FormAction::kToggleInsert) {
    editing.blanks_first = false;
  }
}

void FormFacility::form_input() {
  if (field_count_ > 0) {
    Editing editing{};
    enter_field(editing, 0);
    while (!editing.finished) {
      const EntryField& field = fields_[editing.index];
      screen_.cursor_row = field.row;
      screen_.cursor_column = field.column + editing.cursor;
      const Key key = next_key();
      apply(editing, is_interrupt_key(key) ? FormAction::kInterrupt : action_for(key), key);
    }
  }
  screen_.cursor_row = 23;
  screen_.cursor_column = 0;
  present();
}
