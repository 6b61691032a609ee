// The tone routine against the port recorder: the exact accesses per input.
#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "tests/doubles/port_recorder.h"
#include "tone/bp.h"

namespace {

struct ToneCase {
  const char* what;  // names the case
  double frequency;
  double duration;
  uint8_t low, high;  // what the count register receives
  double passes;      // busy-wait passes the duration makes
};

// clang-format off
const ToneCase kToneCases[] = {
    // what                    frequency  duration  low   high  passes
    {"440 Hz",                       440,      0,   0x97, 0x0A, 0},
    {"1000 Hz",                     1000,      3,   0xA9, 0x04, 3},
    {"37 Hz",                         37,      1,   0xF8, 0x7D, 1},
    {"18 Hz",                         18,      1,   0xEF, 0x02, 1},  // 66287 wraps: near 1.6 kHz
    {"no frequency",                   0,      5,   0x00, 0x00, 5},  // count 0, no fault
    {"above the input clock",    1193183,      0,   0x00, 0x00, 0},  // the count is 0
    {"as far below zero",       -1193183,      0,   0x00, 0x00, 0},
    // -2711: the high byte by truncating division, not 0xF5
    {"-440 Hz",                     -440,      2,   0x69, 0xF6, 2},
    {"-18 Hz",                       -18,      0,   0x11, 0xFE, 0},  // -66287 / 256 = -258
    // both truncate toward zero: 2 Hz, 2 passes
    {"fractions",                    2.9,    2.9,   0x6F, 0x1A, 2},
    // -2 Hz gives -596591; no passes for a negative duration
    {"negative fractions",          -2.9,     -3,   0x91, 0xE6, 0},
    {"the input clock itself",   1193182,  0.999,   0x01, 0x00, 0},
    // saturates to 2147483647 before dividing
    {"1e12 Hz",                     1e12,      0,   0x00, 0x00, 0},
    {"-1e12 Hz",                   -1e12,      0,   0x00, 0x00, 0},
};
// clang-format on

void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.what; }

class ToneSequence : public testing::TestWithParam<ToneCase> {};

TEST_P(ToneSequence, ProgramsChannelTwoThenGatesTheSpeakerOnAndOff) {
  const ToneCase& c = GetParam();
  PortRecorder& ports = port_recorder();
  ports.reset();
  ports.script_reads(0x61, {0x30, 0x33});

  const NumericValue frequency = standard_number(c.frequency);
  const NumericValue duration = standard_number(c.duration);
  BP(frequency, duration);

  const std::vector<PortAccess> expected = {
      port_out(0x43, 0xB6), port_out(0x42, c.low), port_out(0x42, c.high),
      port_in(0x61, 0x30),  port_out(0x61, 0x33),  // gate and data on
      port_in(0x61, 0x33),  port_out(0x61, 0x30),  // both off again
  };
  EXPECT_EQ(ports.accesses(), expected);
  EXPECT_EQ(tone::passes_for(c.duration), c.passes);
  EXPECT_EQ(tone::busy_wait(tone::passes_for(c.duration)), c.passes);
  EXPECT_EQ(frequency.value, c.frequency) << "the caller's variables are only read";
  EXPECT_EQ(duration.value, c.duration);
}

INSTANTIATE_TEST_SUITE_P(WorkedCounts, ToneSequence, testing::ValuesIn(kToneCases), NamedByWhat());

TEST(ToneRoutine, KeepsTheOtherBitsOfPortBExactlyAsRead) {
  for (int port_b : {0x00, 0xFC, 0xA5, 0x5A, 0xFF, 0x01, 0x02}) {
    PortRecorder& ports = port_recorder();
    ports.reset();
    const uint8_t on = static_cast<uint8_t>(port_b);
    const uint8_t playing = static_cast<uint8_t>(port_b | 0x03);
    ports.script_reads(0x61, {on, playing});
    BP(standard_number(440), standard_number(1));
    ASSERT_EQ(ports.accesses().size(), 7u);
    EXPECT_EQ(ports.accesses()[4], port_out(0x61, playing)) << "read " << port_b;
    EXPECT_EQ(ports.accesses()[6], port_out(0x61, static_cast<uint8_t>(playing & 0xFC)));
  }
}

TEST(ToneRoutine, TruncatesAndSaturatesToThirtyTwoBits) {
  struct {
    double in;
    int32_t out;
  } const cases[] = {
      {2.9,               2          },
      {-2.9,              -2         },
      {0.999,             0          },
      {-0.999,            0          },
      {2147483647.9,      2147483647 },
      {2147483648.0,      2147483647 },
      {-2147483648.0,     -2147483647},
      {1e300,             2147483647 },
      {-1e300,            -2147483647},
      {__builtin_nan(""), 0          },
      {__builtin_inf(),   2147483647 },
  };
  for (const auto& c : cases) EXPECT_EQ(tone::truncate_to_int32(c.in), c.out) << c.in;
}

// Durations too long to sound in a test: the passes they would make.
TEST(ToneRoutine, LongDurationsSaturateToThirtyTwoBitsOfPasses) {
  struct {
    double duration;
    double passes;
  } const cases[] = {
      {2147483647.9, 2147483647},
      {2147483648.0, 2147483647},
      {1e12,         2147483647},
      {1e300,        2147483647},
      {-1e12,        0         },
      {-0.999,       0         },
  };
  for (const auto& c : cases) EXPECT_EQ(tone::passes_for(c.duration), c.passes) << c.duration;
}

TEST(BusyWait, MakesExactlyTheDurationInPasses) {
  for (double passes : {0.0, 1.0, 2.0, 5.0, 1000.0, 1e6}) {
    EXPECT_EQ(tone::busy_wait(passes), passes);
  }
  EXPECT_EQ(tone::busy_wait(-3.0), 0.0) << "the test comes before each pass";
  EXPECT_EQ(tone::busy_wait(-2147483647.0), 0.0);
}

}  // namespace
