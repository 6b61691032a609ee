#include "forms/form_facility.h"

namespace {

constexpr int kPromptRow = 0;      // the quit prompt and the insert indicator share it
constexpr int kPromptColumn = 60;  // ... and its right-hand 20 columns
constexpr char kQuitPrompt[] = "QUIT? (Q/A/I) ";
constexpr int kQuitPromptLength = sizeof kQuitPrompt - 1;

constexpr char upper_case(uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

constexpr int clamp(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

FormFacility::FormFacility(Console& console) : console_(console) { blank_screen(screen_); }

void FormFacility::present() { console_.present(screen_); }

Key FormFacility::next_key() {
  if (!type_ahead_.empty()) return type_ahead_.pop();
  for (;;) {
    present();
    const Key key = console_.wait_key();
    if (key != keys::kNone) return key;
  }
}

// The one list of the keys that interrupt: the interrupt poll finds them among the keys
// typed ahead, and the form input acts on them alike when it reads one.
const FormFacility::InterruptKey* FormFacility::interrupt_key(Key key) {
  static constexpr InterruptKey kInterruptKeys[] = {
      {keys::kAltC,  &FormFacility::open_quit_prompt},
      {keys::kCtrlS, &FormFacility::pause           },
  };
  for (const InterruptKey& interrupt : kInterruptKeys) {
    if (keys::matches(key, interrupt.key)) return &interrupt;
  }
  return nullptr;
}

void FormFacility::interrupt_poll() {
  // Keys are taken only while there is room for them: the rest wait in the
  // platform's keyboard buffer, in the order typed, and are seen by a later poll.
  while (!type_ahead_.full() && console_.key_waiting()) type_ahead_.push(console_.wait_key());
  const Key key = type_ahead_.take_interrupt_key(is_interrupt_key);
  if (const InterruptKey* interrupt = interrupt_key(key)) (this->*interrupt->act)();
}

void FormFacility::open_quit_prompt() {
  const int row = screen_.cursor_row;
  const int column = screen_.cursor_column;
  put_text(kPromptRow, kPromptColumn, kQuitPrompt, kQuitPromptLength, kStandardAttribute);
  screen_.cursor_row = kPromptRow;
  screen_.cursor_column = kPromptColumn + kQuitPromptLength;
  for (;;) {
    switch (upper_case(keys::character_of(next_key()))) {
      case 'Q':
        exit_with(0);
      case 'A':
        exit_with(1);
      case 'I':
        for (int c = kPromptColumn; c < kScreenColumns; ++c) {
          screen_.cells[kPromptRow][c] = Cell{' ', kStandardAttribute};
        }
        screen_.cursor_row = row;
        screen_.cursor_column = column;
        return;
      default:
        break;  // only Q, A and I answer the prompt
    }
  }
}

void FormFacility::pause() {
  type_ahead_.clear();
  while (console_.key_waiting()) console_.wait_key();
  // The key that ends the pause is swallowed, unless it asks to quit.
  if (keys::matches(next_key(), keys::kAltC)) open_quit_prompt();
}

void FormFacility::clear_screen() {
  interrupt_poll();
  blank_screen(screen_);
}

void FormFacility::release_fields() { field_count_ = 0; }

void FormFacility::move_cursor(int row, int column) {
  screen_.cursor_row = clamp(row, 0, kScreenRows - 1);
  screen_.cursor_column = clamp(column, 0, kScreenColumns - 1);
}

void FormFacility::put_text(int row, int column, const char* text, int length, uint8_t attribute) {
  for (int i = 0; i < length && column + i < kScreenColumns; ++i) {
    screen_.cells[row][column + i] = Cell{text[i], attribute};
  }
}

void FormFacility::write_text(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  put_text(screen_.cursor_row, screen_.cursor_column, text, length, kStandardAttribute);
  move_cursor(screen_.cursor_row, screen_.cursor_column + length);
}

void FormFacility::cursor_right() { move_cursor(screen_.cursor_row, screen_.cursor_column + 1); }

void FormFacility::create_field(NumericValue& variable) {
  if (field_count_ == kMaxFields) return;
  EntryField& field = fields_[field_count_++];
  field.row = screen_.cursor_row;
  field.column = screen_.cursor_column;
  field.width = clamp(variable.width, 1, kScreenColumns - field.column);
  field.variable = &variable;
  format_number(variable, field.text, field.width);
  show_field(field);
}

void FormFacility::show_field(const EntryField& field) {
  put_text(field.row, field.column, field.text, field.width, kFieldAttribute);
}

void FormFacility::toggle_insert_mode() {
  insert_mode_ = !insert_mode_;
  put_text(kPromptRow, kPromptColumn, insert_mode_ ? "<insert>" : "        ", 8,
           kStandardAttribute);
}

[[noreturn]] void FormFacility::quit() { exit_with(0); }

[[noreturn]] void FormFacility::exit_with(int status) {
  present();
  // A console's quit does not come back; the loop only tells the compiler so.
  for (;;) console_.quit(status);
}
