/*
 * Keys wait in two queues, and wait_key draws on the second only when the first is empty; the last
 * screen presented is kept as a copy, which the row helpers turn into strings.
 */
#include "tests/doubles/scripted_console.h"

Keystrokes::Keystrokes(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) keys.push_back(keys::from_character(*c));
}

void ScriptedConsole::type(std::initializer_list<Keystrokes> script) {
  for (const Keystrokes& step : script)
    pending_.insert(pending_.end(), step.keys.begin(), step.keys.end());
}

void ScriptedConsole::present(const Screen& screen) {
  screen_ = screen;
  ++presents_;
}

void ScriptedConsole::type_later(std::initializer_list<Keystrokes> script) {
  for (const Keystrokes& step : script)
    later_.insert(later_.end(), step.keys.begin(), step.keys.end());
}

Key ScriptedConsole::wait_key() {
  if (pending_.empty() && !later_.empty()) {
    // Moves one key only: after type_later({"ab"}), the first call returns a and leaves pending_
    // empty, so key_waiting stays false until b is waited for.
    pending_.push_back(later_.front());
    later_.pop_front();
  }
  // Throwing ends a run that would otherwise wait forever.
  if (pending_.empty()) throw ScriptExhausted{};
  const Key key = pending_.front();
  pending_.pop_front();
  return key;
}

std::string row_text(const Screen& screen, int row) {
  return text_at(screen, row, 0, kScreenColumns);
}

// The caller keeps column + length within kScreenColumns; nothing is clipped here.
std::string text_at(const Screen& screen, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) text += screen.cells[row][c].character;
  return text;
}

std::string row_attributes(const Screen& screen, int row) {
  std::string letters;
  for (const Cell& cell : screen.cells[row]) {
    letters += cell.attribute == kStandardAttribute ? 's'
               : cell.attribute == kFieldAttribute  ? 'f'
                                                    : '?';
  }
  return letters;
}
