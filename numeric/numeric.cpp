#include "numeric/numeric.h"

double read_number(const char* text, int length) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double magnitude = 0.0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10.0 + (text[i] - '0');
  }
  // "-0" is zero, not a negative zero that would show as "-0".
  if (magnitude == 0.0) return 0.0;
  return negative ? -magnitude : magnitude;
}

namespace {

// Above this the split into two 32-bit halves below is no longer exact.
constexpr double kLargestShown = 1e15;
constexpr double kBillion = 1e9;

// Digits of `value` (below 10^9) written backwards from `end`, at least
// `min_digits` of them; returns the new end.
char* put_digits_backwards(char* end, uint32_t value, int min_digits) {
  for (int written = 0; value != 0 || written < min_digits; ++written) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

void fill(char* out, int width, char c) {
  for (int i = 0; i < width; ++i) out[i] = c;
}

}  // namespace

void format_number(const NumericValue& number, char* out, int width) {
  const int decimals = number.decimals < 0 ? 0 : (number.decimals > 9 ? 9 : number.decimals);
  double scaled = number.value < 0 ? -number.value : number.value;
  for (int i = 0; i < decimals; ++i) scaled *= 10.0;
  if (!(scaled < kLargestShown)) {  // too large, infinite or not a number
    fill(out, width, '*');
    return;
  }
  // Rounded half away from zero, then split in two halves of nine digits so
  // that only 32-bit integer arithmetic is needed.
  const double rounded = scaled + 0.5;
  uint32_t high = static_cast<uint32_t>(rounded / kBillion);
  double rest = rounded - high * kBillion;
  if (rest < 0) rest += kBillion, --high;
  if (rest >= kBillion) rest -= kBillion, ++high;
  const uint32_t low = static_cast<uint32_t>(rest);

  // Built backwards: decimals, point, integer part, sign.
  char digits[32];
  char* const end = digits + sizeof digits;
  char* start;
  if (high != 0) {
    start = put_digits_backwards(put_digits_backwards(end, low, 9), high, 1);
  } else {
    start = put_digits_backwards(end, low, decimals + 1);
  }
  if (decimals > 0) {
    // Move the integer part one place left to make room for the point.
    char* point = end - decimals;
    for (char* p = start; p < point; ++p) p[-1] = p[0];
    --start;
    point[-1] = '.';
  }
  if (number.value < 0 && (high != 0 || low != 0)) *--start = '-';

  const int length = static_cast<int>(end - start);
  if (length > width) {
    fill(out, width, '*');
    return;
  }
  fill(out, width - length, ' ');
  for (int i = 0; i < length; ++i) out[width - length + i] = start[i];
}
