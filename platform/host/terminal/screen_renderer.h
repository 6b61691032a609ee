// Turns the form facility's cells into the bytes an ANSI terminal needs to
// show them, sending only what changed since the screen it shows already.
// A pure function: the caller writes the bytes (in one write) and keeps the
// terminal state it returns for the next frame.
#pragma once

#include <stdint.h>

#include <string>

#include "forms/screen.h"

// What the renderer knows of the terminal between frames.
struct TerminalState {
  bool screen_known = false;  // false: the terminal shows something else; clear it first
  int cursor_row = 0;         // where the terminal's cursor is
  int cursor_column = -1;     // -1: not known (after writing the last column)
  uint8_t attribute = kStandardAttribute;  // what the terminal writes characters in
};

struct Frame {
  std::string bytes;    // everything to write, in order
  TerminalState state;  // the terminal once they are written
};

// The bytes that change the terminal from showing `shown` to showing
// `next`, its cursor where `next` puts it. `shown` counts only when
// `state.screen_known`. Rows from `visible_rows` on are not drawn: an
// 80 x 24 terminal has no row 24 (the form never uses it).
Frame render_frame(const Screen& shown, const Screen& next, const TerminalState& state,
                   int visible_rows);

// The bytes that ask the terminal for the attribute `to`, given `from`.
std::string attribute_bytes(uint8_t from, uint8_t to);
