// The form facility: a text screen of cells, numeric entry fields edited
// together in one form input, a type-ahead queue with its interrupt poll
// (the quit prompt and the pause key), and the way out of the program.
// It knows no platform: screen and keyboard are reached through a Console.
#pragma once

#include "forms/console.h"
#include "forms/screen.h"
#include "forms/type_ahead.h"
#include "numeric/numeric.h"

// One numeric entry field on the screen, bound to a variable.
struct EntryField {
  int row;                    // where the field starts: its row
  int column;                 // ... and its first column
  int width;                  // columns, from the variable's display width
  NumericValue* variable;     // read when shown, written when left after editing
  char text[kScreenColumns];  // what the field shows, blank-padded to width
};

// What a key does in the form input (form_input.cpp).
enum class FormAction : uint8_t;

class FormFacility {
 public:
  explicit FormFacility(Console& console);

  // Looks at the keys typed so far, as many as the type-ahead holds: Alt-C
  // opens the quit prompt, Ctrl-S pauses until a key is pressed; any other
  // key is left for the form input.
  void interrupt_poll();

  // The interrupt poll, then a blank screen in the standard attribute with
  // the cursor at the top left.
  void clear_screen();

  // Forgets every entry field created so far.
  void release_fields();

  void move_cursor(int row, int column);

  // Writes `text` at the cursor in the standard attribute; the cursor ends
  // just after it. Text running past the last column is cut off.
  void write_text(const char* text);

  // Moves the cursor one column right, writing nothing.
  void cursor_right();

  // An entry field at the cursor, as wide as the variable's display width,
  // showing its value at once right-aligned in the field attribute.
  void create_field(NumericValue& variable);

  // Lets the user edit every field created since the last release, then puts
  // the cursor at row 23, column 0.
  void form_input();

  // Ends the program with status 0, leaving the screen as it is.
  [[noreturn]] void quit();

  const Screen& screen() const { return screen_; }
  bool insert_mode() const { return insert_mode_; }

  static constexpr int kMaxFields = 16;

 private:
  struct Editing;  // the state of the field being edited, see form_input.cpp

  // A key that interrupts wherever it is typed, and what it does.
  struct InterruptKey {
    Key key;
    void (FormFacility::*act)();
  };
  static const InterruptKey* interrupt_key(Key key);  // nullptr for any other key
  static bool is_interrupt_key(Key key) { return interrupt_key(key) != nullptr; }

  Key next_key();
  void open_quit_prompt();
  void pause();
  [[noreturn]] void exit_with(int status);
  void toggle_insert_mode();
  void put_text(int row, int column, const char* text, int length, uint8_t attribute);
  void show_field(const EntryField& field);
  void present();
  void enter_field(Editing& editing, int index);
  void leave_field(const Editing& editing);
  void go_to_field(Editing& editing, int index);
  void next_or_finish(Editing& editing);
  void type_character(Editing& editing, char c);
  void delete_at(Editing& editing, int column);
  void apply(Editing& editing, FormAction action, Key key);

  Console& console_;
  Screen screen_;
  TypeAhead type_ahead_;
  EntryField fields_[kMaxFields];
  int field_count_ = 0;
  bool insert_mode_ = false;
};
