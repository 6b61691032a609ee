// The speaker rendered offline at 48 kHz: pitch, silence, pulses, joins between tones and
// aliasing, measured on the samples the sound card would receive.
#include "speaker/speaker_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/speaker/signal_measures.h"
#include "tone/pit.h"

namespace {

using speaker::render_port_writes;
using speaker::render_steady_tone;
using speaker::SpeakerRenderer;
using speaker::TimedPortWrite;
using speaker::tone_writes;
using speaker_test::at_seconds;

// The timer divides this rate, about 1193182 Hz, by the count: 2711 gives about 440.1 Hz.
constexpr double kClockHz = 105e6 / 88;
// About 0.04 of a sample, so port writes need fractional sample times.
constexpr double kSamplesPerTick = speaker_test::kSampleRateHz / kClockHz;
constexpr float kWavePeak = static_cast<float>(SpeakerRenderer::kAmplitude);

// The lists are only put end to end, not sorted, so the second must not start before the first one
// ends.
std::vector<TimedPortWrite> joined(std::vector<TimedPortWrite> first,
                                   const std::vector<TimedPortWrite>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The first 0.1 s is left out so that the start of the tone does not disturb the measure. The
// tolerance of 1e-4 is about a sixth of a cent.
TEST(SpeakerRenderer, PlaysTheCountsPitchExactly) {
  for (const uint32_t count : {2711u, 1193u, 751u, 239u}) {
    const std::vector<float> samples = render_steady_tone(count, 1.6);
    const double expected_hz = kClockHz / count;
    const double measured_hz =
        speaker_test::zero_crossing_frequency_hz(samples, at_seconds(0.1), samples.size());
    EXPECT_NEAR(measured_hz / expected_hz, 1.0, 1e-4) << "count " << count;
  }
}

// The counter has 16 bits, so a count of 0 stands for 65536, the longest period. The run is longer
// than for the other counts because 3.8 s hold only about 69 cycles.
TEST(SpeakerRenderer, CountZeroPlays18Hz) {
  const std::vector<float> samples = render_steady_tone(0, 4.0);
  const double measured_hz =
      speaker_test::zero_crossing_frequency_hz(samples, at_seconds(0.2), samples.size());
  EXPECT_NEAR(measured_hz / (kClockHz / 65536), 1.0, 1e-4) << measured_hz;
  EXPECT_NEAR(measured_hz, 18.2, 0.01);
}

// After the tone, each way of switching it off leaves the output at exact silence once the
// high-pass has settled: its infrasonic tail (the wave's last partial period, under -40 dB)
// fades within 0.3 s, or 0.5 s when the timer's output is held high.
TEST(SpeakerRenderer, GateOffGivesSilence) {
  const struct {
    const char* why;
    uint8_t port_b_after;
    double silent_after_seconds;
  } cases[] = {
      {"gate and data off, as the tone routine does", 0x00, 0.3},
      {"data off: the speaker is disconnected",       0x01, 0.3},
      {"gate off: the timer's output is held high",   0x02, 0.5},
      {"other bits of port B do not matter",          0xFC, 0.3},
  };
  for (const auto& c : cases) {
    std::vector<TimedPortWrite> writes = tone_writes(2711, 0.0, 0.0);
    // The end time given to tone_writes does not matter, since its last write, the switching off,
    // is replaced here. The new one falls at sample 24000.3, between two samples. The value 0xFC
    // has bits 0 and 1 clear, so for the speaker it equals 0x00.
    writes.back() = {static_cast<double>(at_seconds(0.5)) + 0.3, pit::kPortB, c.port_b_after};
    const std::vector<float> samples = render_port_writes(writes, at_seconds(1.5));
    // Nine tenths of the first half second must be audible, or the silence checked next would
    // prove nothing.
    EXPECT_GT(speaker_test::audible_samples(samples, 0, at_seconds(0.5)), at_seconds(0.45));
    EXPECT_EQ(speaker_test::audible_samples(samples, at_seconds(0.5 + c.silent_after_seconds),
                                            samples.size()),
              0u)
        << c.why;
  }
}

TEST(SpeakerRenderer, IsSilentBeforeAnyWriteAndWhenOnlyTheCountIsSet) {
  // The tone starts at sample 100, so the span measured covers both the time before any write and
  // the time after the count is set.
  std::vector<TimedPortWrite> writes = tone_writes(1193, 100.0, 0.0);
  writes.resize(3);  // command and count, the gate never opens
  const std::vector<float> samples = render_port_writes(writes, at_seconds(0.5));
  EXPECT_EQ(speaker_test::audible_samples(samples, 0, samples.size()), 0u);
}

// A pulse of one timer tick is far shorter than a sample; with band-limited steps it still
// plays with its true area (the height times one tick), wherever it falls between samples.
TEST(SpeakerRenderer, OneTickPulseKeepsItsArea) {
  // The expected area is the full height times 0.04 of a sample.
  const double ideal_area = SpeakerRenderer::kAmplitude * kSamplesPerTick;
  for (int sixteenth = 0; sixteenth < 16; ++sixteenth) {
    // Sixteen starting points step across one whole sample, so an error that depends on the
    // position between samples would show at some of them.
    const double start = 1000.0 + sixteenth / 16.0;
    const std::vector<float> samples =
        render_port_writes(tone_writes(2711, start, start + kSamplesPerTick), 2000, 0.0);
    EXPECT_NEAR(speaker_test::area(samples, 0, samples.size()) / ideal_area, 1.0, 0.01)
        << "starting " << sixteenth << "/16 into a sample";
  }
}

TEST(SpeakerRenderer, OneTickPulseIsAFaintClickThenSilence) {
  const std::vector<float> samples =
      render_port_writes(tone_writes(2711, 1000.3, 1000.3 + kSamplesPerTick), at_seconds(0.5));
  float peak = 0.0f;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  // The peak must exceed 100 steps of a 16-bit output yet stay under a tenth of a steady tone's
  // peak. By sample 1200, about 4 ms after the pulse, nothing audible may remain.
  EXPECT_GT(peak * 32767.0f, 100.0f) << "not nothing";
  EXPECT_LT(peak, 0.1f * kWavePeak) << "faint";
  EXPECT_EQ(speaker_test::audible_samples(samples, 1200, samples.size()), 0u);
}

// Consecutive tones: the second starts where the first ends (the tone routine's gate-off and
// next gate-on are microseconds apart), or the count changes while the gate stays open.
TEST(SpeakerRenderer, ConsecutiveTonesJoinWithoutAGap) {
  const double join = static_cast<double>(at_seconds(0.5)) + 0.37;
  // About 0.096 of a sample, so this gap is too short to leave even one sample of silence.
  const double two_microseconds = 2e-6 * speaker_test::kSampleRateHz;
  std::vector<TimedPortWrite> count_while_open = tone_writes(2711, 0.0, 0.0);
  // The gate-off is replaced by the low byte of the new count and the high byte follows: 0x04A9 is
  // 1193. Port B is not written again, so the gate stays open.
  count_while_open.back() = {join, pit::kChannel2Port, 0xA9};
  count_while_open.push_back({join, pit::kChannel2Port, 0x04});
  std::vector<TimedPortWrite> command_while_open = count_while_open;
  // Two places before the end is just ahead of both count bytes. All three writes carry the same
  // time, so their order in the list is what puts the command first.
  command_while_open.insert(command_while_open.end() - 2,
                            {join, pit::kCommandPort, pit::kChannel2SquareWave});
  const struct {
    const char* why;
    std::vector<TimedPortWrite> writes;
  } cases[] = {
      {"off and on again two microseconds later",
       joined(tone_writes(2711,      0.0, join), tone_writes(1193, join + two_microseconds, 1e12))},
      {"off and on at the same moment",
       joined(tone_writes(2711,     0.0, join), tone_writes(1193, join, 1e12))},
      {"a new count while the gate stays open",                                   count_while_open                   },
      {"a new command and count while the gate stays open",                   command_while_open},
  };
  for (const auto& c : cases) {
    const std::vector<float> samples = render_port_writes(c.writes, at_seconds(1.2));
    // Each pitch is measured clear of the join at 0.5 s: the first tone, about 440 Hz, up to 0.49
    // s and the second, about 1000 Hz, from 0.52 s. A window across the join would mix the two.
    EXPECT_NEAR(
        speaker_test::zero_crossing_frequency_hz(samples, at_seconds(0.05), at_seconds(0.49)) /
            (kClockHz / 2711),
        1.0, 1e-3)
        << c.why;
    EXPECT_NEAR(
        speaker_test::zero_crossing_frequency_hz(samples, at_seconds(0.52), at_seconds(1.2)) /
            (kClockHz / 1193),
        1.0, 1e-3)
        << c.why;
    // A square wave stays near its peak except at its edges, so only a few samples in a row may
    // fall below half of it. A real gap at the join would make a longer run.
    EXPECT_LE(speaker_test::longest_quiet_run(samples, at_seconds(0.45), at_seconds(0.55),
                                              0.5f * kWavePeak),
              3u)
        << c.why;
  }
}

TEST(SpeakerRenderer, AliasingOfA4992HzSquareIsBelowMinus80Db) {
  const std::vector<float> samples = render_steady_tone(239, 1.7);
  // The window of 65536 samples, a power of two as the measure requires, starts 0.2 s in and ends
  // near sample 75136, inside the 1.7 s rendered.
  const double alias_db =
      speaker_test::alias_power_db(samples, at_seconds(0.2), 1 << 16, kClockHz / 239);
  std::printf("alias power of count 239 in 20 Hz-20 kHz: %.1f dB\n", alias_db);
  EXPECT_LT(alias_db, -80.0);
}

TEST(SpeakerRenderer, ReportsSilenceOnlyOnceTheOutputRests) {
  SpeakerRenderer renderer;
  std::vector<float> block(256);
  EXPECT_TRUE(renderer.silent());
  for (const TimedPortWrite& write : tone_writes(2711, 0.0, 0.0)) {
    // The gate-off is held back so that the tone goes on sounding; it is written by hand further
    // down.
    if (write.port != pit::kPortB || write.value != 0) {
      renderer.write_port(write.at_sample, write.port, write.value);
    }
  }
  renderer.render(block.data(), 256);
  EXPECT_FALSE(renderer.silent()) << "a tone plays";
  // Stamping the write with the next sample to be rendered keeps it out of the part already
  // played. The renderer must not report silence yet, as the step down is still to be rendered.
  renderer.write_port(static_cast<double>(renderer.next_sample()), pit::kPortB, 0);
  EXPECT_FALSE(renderer.silent()) << "the last edge has not played out";
  // Forty blocks of 256 are 10240 samples, about 0.21 s for the output to come to rest.
  for (int i = 0; i < 40; ++i) renderer.render(block.data(), 256);
  EXPECT_TRUE(renderer.silent());
}

// Even the slowest of these, count 49, runs at about 24351 Hz, just over half the sample rate, so
// no sample sequence can carry the wave itself. What is left is a constant level, and the half
// second before the measure lets the high-pass remove it.
TEST(SpeakerRenderer, UltrasonicCountsPlayAsTheirAverage) {
  for (const uint32_t count : {1u, 2u, 11u, 49u}) {
    const std::vector<float> samples = render_steady_tone(count, 0.6);
    EXPECT_EQ(speaker_test::audible_samples(samples, at_seconds(0.5), samples.size()), 0u)
        << "count " << count << " is above hearing";
  }
}

}  // namespace
