// A console for tests: keys come from a script, the screen and the exit
// status are kept for the test to look at. Quit throws, to end the run.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "forms/console.h"

// What quit throws; carries the exit status.
struct QuitCalled {
  int status;
};

// What wait_key throws when the script has no keys left.
struct ScriptExhausted {};

// One step of a key script: a named key, or a run of characters.
struct Keystrokes {
  Keystrokes(Key key) : keys{key} {}
  Keystrokes(const char* text);
  std::vector<Key> keys;
};

class ScriptedConsole : public Console {
 public:
  ScriptedConsole() = default;
  explicit ScriptedConsole(std::initializer_list<Keystrokes> script) { type(script); }

  // Adds keys behind those still waiting.
  void type(std::initializer_list<Keystrokes> script);

  // Keys the user types only once the program waits for a key and nothing
  // else is pending: key_waiting does not see them before then.
  void type_later(std::initializer_list<Keystrokes> script);

  void present(const Screen& screen) override;
  bool key_waiting() override { return !pending_.empty(); }
  Key wait_key() override;
  [[noreturn]] void quit(int status) override { throw QuitCalled{status}; }

  bool presented() const { return presents_ > 0; }
  const Screen& screen() const { return screen_; }
  size_t keys_left() const { return pending_.size() + later_.size(); }

 private:
  std::deque<Key> pending_;
  std::deque<Key> later_;
  Screen screen_{};
  int presents_ = 0;
};

// The text of one screen row, 80 characters.
std::string row_text(const Screen& screen, int row);

// One row's text from `column`, `length` characters.
std::string text_at(const Screen& screen, int row, int column, int length);

// The attributes of one row as a string of one letter a cell: 's' for the
// standard attribute, 'f' for the field attribute, '?' for anything else.
std::string row_attributes(const Screen& screen, int row);
