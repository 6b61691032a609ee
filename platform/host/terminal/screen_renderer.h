// Turns the form facility's cells into the bytes an ANSI terminal needs to
// show them, sending only what changed since the screen it shows already.
// A pure function: the caller writes the bytes (in one write) and keeps the
// terminal state it returns for the next frame.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "forms/screen.h"
#include "platform/host/terminal/terminal.h"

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

// What a terminal too small for the form shows in its place, on a cleared screen: that
// `program` needs `needed` and the terminal is `actual`, both sizes whole. It is wrapped at
// words within the terminal's width (its last column left free), down to 20 columns and
// below, and said more briefly when the terminal has too few rows for the whole sentence.
std::string too_small_notice(std::string_view program, terminal::Size needed,
                             terminal::Size actual);

// The bytes that ask the terminal for the attribute `to`, given `from`.
std::string attribute_bytes(uint8_t from, uint8_t to);
