// Reading a field's text as a number and showing a number in a field.
#include "numeric/numeric.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text is exactly ten characters, the length passed to read_number. Leading blanks are
// skipped, one sign is accepted, and the number ends at the first character that is not a digit:
// "12 34" gives 12, "5-3" gives 5 and "4.5" gives 4 with no rounding. A sign without a digit right
// after it gives 0, as in "- 5" and "--5".
TEST(ReadNumber, LeadingBlanksSignDigitsThenStops) {
  struct {
    const char* text;
    double value;
  } const cases[] = {
      {"440       ", 440         },
      {"       440", 440         },
      {"  -440    ", -440        },
      {"+12       ", 12          },
      {"-         ", 0           },
      {"+         ", 0           },
      {"          ", 0           },
      {"4.        ", 4           },
      {"4.5       ", 4           },
      {"12 34     ", 12          },
      {"- 5       ", 0           },
      {"5-3       ", 5           },
      {"9999999999", 9999999999.0},
      {"-999999999", -999999999  },
      {"--5       ", 0           },
      {"0000000042", 42          },
      {".5        ", 0           },
  };
  for (const auto& c : cases) EXPECT_EQ(read_number(c.text, 10), c.value) << '"' << c.text << '"';
}

TEST(ReadNumber, MinusZeroIsPlainZero) {
  const double value = read_number("-0        ", 10);
  EXPECT_EQ(value, 0);
  // -0.0 compares equal to 0, so the check above cannot tell the two zeros apart; the sign bit
  // can.
  EXPECT_FALSE(__builtin_signbit(value));
}

// The result is built from `width` characters and not from a terminator, so padding and overruns
// of the expected text show up in the comparison. `width` must stay within the 80 characters of
// `out`.
std::string formatted(double value, int width = 10, int decimals = 0) {
  char out[80];
  format_number(NumericValue{value, static_cast<int16_t>(width), static_cast<int16_t>(decimals)},
                out, width);
  return std::string(out, width);
}

// The sign takes a place in the width: -999999999 fills ten characters exactly, while -9999999999
// needs eleven and turns the field into asterisks.
TEST(FormatNumber, RightAlignedInTheFieldWidth) {
  struct {
    double value;
    int width, decimals;
    const char* shown;
  } const cases[] = {
      {0,               10, 0, "         0"    },
      {440,             10, 0, "       440"    },
      {-440,            10, 0, "      -440"    },
      {9999999999.0,    10, 0, "9999999999"    },
      {-999999999,      10, 0, "-999999999"    },
      {-9999999999.0,   10, 0, "**********"    }, // does not fit
      {12345678901.0,   10, 0, "**********"    },
      {1e300,           10, 0, "**********"    },
      {2.5,             10, 0, "         3"    }, // half away from zero
      {-2.5,            10, 0, "        -3"    },
      {-0.4,            10, 0, "         0"    }, // no "-0"
      {3.14159,         10, 2, "      3.14"    },
      {0.05,            6,  2, "  0.05"        },
      {-0.5,            6,  1, "  -0.5"        },
      {1000000000.0,    10, 0, "1000000000"    }, // 10^9: the low nine digits all zeros
      {2000000007.0,    10, 0, "2000000007"    },
      {-1000000000.0,   11, 0, "-1000000000"   },
      {10000000.05,     12, 2, " 10000000.05"  }, // the split falls inside the decimals
      {1234567890123.0, 14, 0, " 1234567890123"},
      {1000000000000.0, 14, 0, " 1000000000000"},
      {7,               1,  0, "7"             },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatted(c.value, c.width, c.decimals), c.shown) << c.value;
  }
  // Neither value has digits to show, so the default field of ten fills with asterisks.
  EXPECT_EQ(formatted(__builtin_nan("")), "**********");
  EXPECT_EQ(formatted(__builtin_inf()), "**********");
}

TEST(FormatNumber, ReadsBackWhatItShows) {
  // Whole numbers only, since reading stops at a decimal point. The blanks that right alignment
  // puts in front are the ones read_number skips; 4294967296 is 2^32, past a 32-bit integer.
  for (double value : {0.0, 1.0, -1.0, 440.0, 65535.0, 2147483647.0, -999999999.0, 4294967296.0,
                       1000000000.0, 9999999999.0}) {
    const std::string shown = formatted(value);
    EXPECT_EQ(read_number(shown.c_str(), 10), value) << shown;
  }
}

}  // namespace
