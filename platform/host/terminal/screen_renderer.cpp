#include "platform/host/terminal/screen_renderer.h"

#include <algorithm>
#include <vector>

namespace {

// Normal look, cursor home, erase the whole screen. The screen is erased in
// the normal attribute, so that goes first.
constexpr char kClearScreen[] = "\x1b[0m\x1b[H\x1b[2J";

// ANSI colour numbers in the PC's colour order (PC: bit 0 blue, bit 2 red;
// ANSI: bit 0 red, bit 2 blue).
constexpr char kAnsiColour[] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// A control sequence with one count; a count of 1 is the default and is left out.
std::string csi(int count, char final_byte) {
  return "\x1b[" + (count == 1 ? std::string{} : std::to_string(count)) + final_byte;
}

std::string absolute_move(int row, int column) {
  if (row == 0 && column == 0) return "\x1b[H";
  if (column == 0) return csi(row + 1, 'H');
  return "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

std::string horizontal_move(int from_column, int to_column) {
  const int distance = to_column - from_column;
  if (distance == 0) return {};
  if (distance == -1) return "\b";
  return distance > 0 ? csi(distance, 'C') : csi(-distance, 'D');
}

// The shortest bytes that put the cursor at (row, column) from where it is.
// Line feed only moves down here: output processing is off.
std::string cursor_move(const TerminalState& state, int row, int column) {
  std::string best = absolute_move(row, column);
  const auto consider = [&](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  const bool column_known = state.cursor_column >= 0;
  const std::string from_line_start = column > 0 ? csi(column, 'C') : std::string{};
  if (state.cursor_row == row) {
    if (column_known && state.cursor_column == column) return {};
    if (column_known) consider(horizontal_move(state.cursor_column, column));
    consider("\r" + from_line_start);
    consider(csi(column + 1, 'G'));
  } else if (state.cursor_row >= 0 && column_known && state.cursor_column == column) {
    const int rows_down = row - state.cursor_row;
    if (rows_down > 0) consider(rows_down == 1 ? std::string{"\n"} : csi(rows_down, 'B'));
    if (rows_down < 0) consider(csi(-rows_down, 'A'));
  } else if (state.cursor_row >= 0 && row == state.cursor_row + 1) {
    consider("\r\n" + from_line_start);
  }
  return best;
}

char shown_character(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return byte >= 0x20 && byte <= 0x7E ? character : '?';
}

bool same(const Cell& a, const Cell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

// Builds one frame: the cells that differ, then the cursor.
class FrameWriter {
 public:
  FrameWriter(const Screen& next, const TerminalState& state) : next_(next), frame_{{}, state} {}

  void clear() {
    frame_.bytes += kClearScreen;
    frame_.state = TerminalState{true, 0, 0, kStandardAttribute};
  }

  // Gets to (row, column), by rewriting the unchanged cells between when
  // that is shorter than moving, then writes the cell there.
  void write_cell(int row, int column) {
    TerminalState& state = frame_.state;
    const std::string move = cursor_move(state, row, column);
    if (!move.empty() && can_rewrite_up_to(row, column, move.size())) {
      while (state.cursor_column < column) put(next_.cells[row][state.cursor_column]);
    } else {
      arrive(move, row, column);
    }
    put(next_.cells[row][column]);
  }

  void place_cursor(int row, int column) {
    arrive(cursor_move(frame_.state, row, column), row, column);
  }

  Frame take() { return std::move(frame_); }

 private:
  bool can_rewrite_up_to(int row, int column, size_t move_bytes) const {
    const TerminalState& state = frame_.state;
    if (state.cursor_row != row || state.cursor_column < 0 || state.cursor_column > column) {
      return false;
    }
    if (static_cast<size_t>(column - state.cursor_column) > move_bytes) return false;
    for (int c = state.cursor_column; c < column; ++c) {
      if (next_.cells[row][c].attribute != state.attribute) return false;
    }
    return true;
  }

  void arrive(const std::string& move, int row, int column) {
    frame_.bytes += move;
    frame_.state.cursor_row = row;
    frame_.state.cursor_column = column;
  }

  void put(const Cell& cell) {
    TerminalState& state = frame_.state;
    if (cell.attribute != state.attribute) {
      frame_.bytes += attribute_bytes(state.attribute, cell.attribute);
      state.attribute = cell.attribute;
    }
    frame_.bytes += shown_character(cell.character);
    ++state.cursor_column;
    if (state.cursor_column == kScreenColumns) {
      // Terminals differ on where the cursor is after the last column
      // (waiting to wrap, wrapped, or beyond on a wider one): forget it.
      state.cursor_row = -1;
      state.cursor_column = -1;
    }
  }

  const Screen& next_;
  Frame frame_;
};

std::string size_text(terminal::Size size) {
  return std::to_string(size.columns) + " x " + std::to_string(size.rows);
}

// The notice as words, each kept whole on a line (a size is one word): the whole sentence,
// or the brief one.
std::vector<std::string> notice_words(std::string_view program, terminal::Size needed,
                                      terminal::Size actual, bool brief) {
  const std::string name(program);
  const std::string need = size_text(needed) + ";";
  const std::string have = size_text(actual);
  if (brief) return {name, "needs", need, "this", "is", have};
  return {name, "needs", "a", "terminal", "of", "at", "least", need, "this", "one", "is", have};
}

// Lines of at most `width` characters, as many words on each as fit; a word longer than a
// whole line is cut.
std::vector<std::string> wrapped(const std::vector<std::string>& words, size_t width) {
  std::vector<std::string> lines;
  for (const std::string& word : words) {
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= width) {
      lines.back() += ' ' + word;
    } else {
      lines.push_back(word.substr(0, width));
    }
  }
  return lines;
}

}  // namespace

std::string too_small_notice(std::string_view program, terminal::Size needed,
                             terminal::Size actual) {
  const auto width = static_cast<size_t>(std::max(actual.columns - 1, 1));
  const auto rows = static_cast<size_t>(std::max(actual.rows, 1));
  std::vector<std::string> lines;
  for (const bool brief : {false, true}) {
    lines = wrapped(notice_words(program, needed, actual, brief), width);
    if (lines.size() <= rows) break;
  }
  lines.resize(std::min(lines.size(), rows));
  std::string bytes = kClearScreen;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) bytes += "\r\n";  // output processing is off: a line feed only moves down
    bytes += lines[i];
  }
  return bytes;
}

std::string attribute_bytes(uint8_t from, uint8_t to) {
  if (to == kStandardAttribute) return "\x1b[0m";
  // Reverse video rather than colours, so fields follow the user's theme.
  if (to == kFieldAttribute) return from == kStandardAttribute ? "\x1b[7m" : "\x1b[0;7m";
  std::string bytes = "\x1b[0;3";
  bytes += kAnsiColour[to & 0x07];
  bytes += ";4";
  bytes += kAnsiColour[(to >> 4) & 0x07];
  if ((to & 0x08) != 0) bytes += ";1";  // intensity
  if ((to & 0x80) != 0) bytes += ";5";  // blink
  return bytes + 'm';
}

Frame render_frame(const Screen& shown, const Screen& next, const TerminalState& state,
                   int visible_rows) {
  static const Screen kBlank = [] {
    Screen screen;
    blank_screen(screen);
    return screen;
  }();
  FrameWriter writer(next, state);
  const Screen* base = &shown;
  if (!state.screen_known) {
    writer.clear();
    base = &kBlank;
  }
  const int rows = std::clamp(visible_rows, 1, kScreenRows);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      if (!same(base->cells[row][column], next.cells[row][column])) writer.write_cell(row, column);
    }
  }
  writer.place_cursor(std::clamp(next.cursor_row, 0, rows - 1),
                      std::clamp(next.cursor_column, 0, kScreenColumns - 1));
  return writer.take();
}
