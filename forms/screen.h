// The 80 x 25 text screen as cells, drawn by the form facility and presented
// by a platform. Rows count 0..24 from the top, columns 0..79 from the left.
#pragma once

#include <stdint.h>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// Cell attributes, as the PC's text mode encodes them.
constexpr uint8_t kStandardAttribute = 0x07;  // light grey on black
constexpr uint8_t kFieldAttribute = 0x70;     // black on light grey: reverse video

struct Cell {
  char character;     // what the cell shows
  uint8_t attribute;  // how it shows it
};

struct Screen {
  Cell cells[kScreenRows][kScreenColumns];
  int cursor_row;
  int cursor_column;
};

// Makes `screen` what a terminal just cleared shows: every cell a blank in the standard
// attribute, the cursor at the top left.
constexpr void blank_screen(Screen& screen) {
  for (auto& row : screen.cells) {
    for (Cell& cell : row) cell = Cell{' ', kStandardAttribute};
  }
  screen.cursor_row = 0;
  screen.cursor_column = 0;
}
