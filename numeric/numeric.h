// The program's own number: a double with the display width and count of decimals
// an entry field shows it with. The form, its layout and the tone routine all use it.
#pragma once

#include <stdint.h>

struct NumericValue {
  double value;      // the number itself
  int16_t width;     // columns of its entry field
  int16_t decimals;  // digits shown after the point
};

// What every variable of the program is assigned and stored as.
constexpr int16_t kStandardWidth = 10;
constexpr int16_t kStandardDecimals = 0;

constexpr NumericValue standard_number(double value) {
  return NumericValue{value, kStandardWidth, kStandardDecimals};
}

// Reads a field's text as a number: leading blanks, an optional sign, then
// digits; reading stops at the first other character. A lone sign, or no
// digits at all, reads as 0.
double read_number(const char* text, int length);

// Writes `number` right-aligned into `out[0 .. width)`, with its decimals,
// rounding half away from zero. A number that does not fit is shown as
// asterisks, as a field too narrow for its value always is. No terminator.
void format_number(const NumericValue& number, char* out, int width);
