// The speaker's output, a block at a time, on simulated devices: servers that read their
// clock for every block or only now and then, SDL-like devices that never do, blocks from
// 5 ms to 85 ms. A tone plays whole at its moment, silence is exact silence, a block of any
// size is rendered whole and nothing past it, and the device may rest after a second.
#include "speaker/speaker_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/speaker/signal_measures.h"
#include "tone/pit.h"

namespace {

using speaker::DeviceClock;
using speaker::DeviceTimeReading;
using speaker::OutputAnswer;
using speaker::OutputBlock;
using speaker::PortWrites;
using speaker::SpeakerOutput;

constexpr int64_t kStartNs = 7'000'000'000;  // the device's first request
constexpr int64_t kToneOnNs = kStartNs + 100'000'000;
constexpr int64_t kToneNs = 300'000'000;
constexpr int64_t kRestNs = 500'000'000;  // between the two tones: long enough to settle
constexpr int16_t kGarbage = 12345;       // what a device buffer holds before a block

int64_t samples_ns(int64_t samples) {
  return samples * 1'000'000'000 / static_cast<int64_t>(speaker::kSampleRateHz);
}

// A device that asks for `block_samples` at a time, on its own pace, each block
// `ahead_ns` before its first sample is heard; with a reading on the blocks `reads`
// says, if it reads its clock at all.
struct SimulatedDevice {
  const char* what;
  DeviceClock clock;
  int block_samples;
  int64_t ahead_ns;
  int reading_every = 1;  // blocks; 0: only the first block reads
};

// clang-format off
const SimulatedDevice kDevices[] = {
  {"a server, 5 ms blocks, a reading each",         DeviceClock::kReading,  256,  15'000'000},
  {"a server reading only at its start",            DeviceClock::kReading,  256,  15'000'000, 0},
  {"a server reading every eighth block",           DeviceClock::kReading,  480,  30'000'000, 8},
  {"a server granting 85 ms blocks",                DeviceClock::kReading,  4096, 85'333'333},
  {"SDL with 5 ms blocks",                          DeviceClock::kTimeline, 256,  5'333'333},
  {"SDL granting 85 ms blocks",                     DeviceClock::kTimeline, 4096, 85'333'333},
};
// clang-format on

// The tone routine's writes for a tone of `count` from `on_ns`, `length_ns` long.
void queue_tone(PortWrites& writes, uint16_t count, int64_t on_ns, int64_t length_ns) {
  writes.push({on_ns, pit::kCommandPort, pit::kChannel2SquareWave});
  writes.push({on_ns, pit::kChannel2Port, static_cast<uint8_t>(count)});
  writes.push({on_ns, pit::kChannel2Port, static_cast<uint8_t>(count >> 8)});
  writes.push({on_ns, pit::kPortB, pit::kSpeakerOn});
  writes.push({on_ns + length_ns, pit::kPortB, 0});
}

struct Played {
  std::vector<float> samples;
  std::vector<speaker::PlacedWrite> writes;  // as the watcher saw them
  std::vector<OutputAnswer> answers;
  int64_t delay_ns;
};

void watch(void* played, const speaker::PlacedWrite& write) {
  static_cast<Played*>(played)->writes.push_back(write);
}

// Plays `seconds` of the device's stream from its start, two 440 Hz tones queued (the
// second after a rest), and returns what it played, each block rendered into a buffer of
// garbage.
Played play(const SimulatedDevice& device, double seconds) {
  Played played;
  auto output = std::make_unique<SpeakerOutput>(watch, &played);
  PortWrites writes;
  std::atomic<int64_t> quiet{0};
  queue_tone(writes, 2711, kToneOnNs, kToneNs);
  queue_tone(writes, 2711, kToneOnNs + kToneNs + kRestNs, kToneNs);
  output->open(device.ahead_ns, device.clock);
  output->start(kStartNs);
  const int64_t blocks =
      static_cast<int64_t>(seconds * speaker::kSampleRateHz) / device.block_samples;
  std::vector<int16_t> out(device.block_samples);
  for (int64_t i = 0; i < blocks; ++i) {
    const int64_t first_sample = i * device.block_samples;
    const int64_t now_ns = kStartNs + samples_ns(first_sample);
    OutputBlock block{now_ns, device.block_samples, std::nullopt};
    const bool reads = device.reading_every == 0 ? i == 0 : i % device.reading_every == 0;
    if (device.clock == DeviceClock::kReading && reads) {
      block.reading = DeviceTimeReading{first_sample, now_ns + device.ahead_ns, 0};
    }
    std::fill(out.begin(), out.end(), kGarbage);
    played.answers.push_back(output->render(block, writes, quiet, out.data()));
    for (int16_t sample : out) played.samples.push_back(sample / 32768.0f);
  }
  played.delay_ns = output->delay_ns();
  return played;
}

// The first and one past the last sample louder than a tenth of full scale in [from, to).
std::pair<size_t, size_t> sounding_span(const std::vector<float>& samples, size_t from, size_t to) {
  size_t first = to;
  size_t last = from;
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.1f) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return {first, last};
}

// On every device, both tones sound their length at 440 Hz without a gap, placed on time
// (none late: the delay covers the device's block, however long), and the stream ends
// silent, with the device let rest a second after the last tone.
TEST(SpeakerOutput, EachToneWholeOnEveryDevice) {
  for (const SimulatedDevice& device : kDevices) {
    SCOPED_TRACE(device.what);
    const Played played = play(device, 2.6);
    const size_t second_tone = speaker_test::at_seconds(0.1 + 0.3 + 0.25);
    for (const auto& [from, to] : {
             std::pair<size_t, size_t>{0,           second_tone          },
             std::pair<size_t, size_t>{second_tone, played.samples.size()}
    }) {
      const auto [first, last] = sounding_span(played.samples, from, to);
      ASSERT_LT(first, last) << "no tone after sample " << from;
      const double seconds = static_cast<double>(last - first) / speaker::kSampleRateHz;
      EXPECT_NEAR(seconds, 0.3, 0.002) << "from sample " << from;
      EXPECT_LT(speaker_test::longest_quiet_run(played.samples, first, last, 0.1f), 40u)
          << "a dropout in the tone";
      const double hz = speaker_test::zero_crossing_frequency_hz(played.samples, first, last);
      EXPECT_NEAR(hz / (105e6 / 88 / 2711), 1.0, 1e-4) << hz << " Hz";
    }
    ASSERT_EQ(played.writes.size(), 10u);
    for (const speaker::PlacedWrite& placed : played.writes) {
      EXPECT_FALSE(placed.late) << "the write stamped " << placed.write.time_ns << " played late";
    }
    EXPECT_GE(played.delay_ns, device.ahead_ns) << "a delay shorter than the device's block";
    EXPECT_EQ(speaker_test::audible_samples(played.samples, played.samples.size() - 4800,
                                            played.samples.size()),
              0u);
    EXPECT_TRUE(played.answers.back().may_rest);
    // The rest is allowed a second after the last tone has died away, not before.
    const size_t last_tone_end =
        sounding_span(played.samples, second_tone, played.samples.size()).second;
    for (size_t i = 0; i < played.answers.size(); ++i) {
      const size_t block_end = (i + 1) * static_cast<size_t>(device.block_samples);
      if (block_end < last_tone_end + speaker_test::at_seconds(0.99)) {
        ASSERT_FALSE(played.answers[i].may_rest) << "block " << i;
      }
    }
  }
}

// Silence is exactly 0, never what the device's buffer held: while signals hold the speaker
// silent, before a server's reading holds, while SDL's device fills its buffer; in both
// sample formats.
TEST(SpeakerOutput, SilenceIsExactlyZero) {
  struct Case {
    const char* what;
    DeviceClock clock;
    bool held_silent;
  };
  const Case cases[] = {
      {"a server's stream starting, no reading yet", DeviceClock::kReading,  false},
      {"SDL's device filling its buffer",            DeviceClock::kTimeline, false},
      {"signals holding a server's stream silent",   DeviceClock::kReading,  true },
      {"signals holding SDL's device silent",        DeviceClock::kTimeline, true },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeakerOutput output;
    PortWrites writes;
    std::atomic<int64_t> quiet{0};
    queue_tone(writes, 2711, kStartNs - 1'000'000, kToneNs);  // sounding, if it were taken
    output.open(5'333'333, c.clock);
    output.start(kStartNs);
    std::vector<int16_t> s16(256, kGarbage);
    std::vector<float> floats(256, 0.5f);
    const std::optional<DeviceTimeReading> reading =
        c.held_silent ? std::optional(DeviceTimeReading{0, kStartNs + 5'333'333, 0}) : std::nullopt;
    // Back to back, as a device fills its buffer: the timeline has not started by the second.
    output.render({kStartNs, 256, reading, c.held_silent}, writes, quiet, s16.data());
    output.render({kStartNs + 1000, 256, reading, c.held_silent}, writes, quiet, floats.data());
    EXPECT_EQ(std::count(s16.begin(), s16.end(), 0), 256);
    EXPECT_EQ(std::count(floats.begin(), floats.end(), 0.0f), 256);
    EXPECT_FALSE(writes.empty()) << "no write taken";
  }
}

// A device that asks for 4096 samples at once gets the samples one asking for 256 at a time
// gets, every one of them rendered, and nothing written past its buffer.
TEST(SpeakerOutput, ABlockOfAnySizeIsRenderedWholeAndNoFurther) {
  constexpr size_t kGuard = 64;
  auto render_in = [](int block_samples) {
    SpeakerOutput output;
    PortWrites writes;
    std::atomic<int64_t> quiet{0};
    queue_tone(writes, 1193, kStartNs + 10'000'000, 200'000'000);
    output.open(100'000'000, DeviceClock::kReading);
    output.start(kStartNs);
    std::vector<int16_t> stream;
    std::vector<int16_t> buffer(block_samples + kGuard);
    for (int first = 0; first < 16384; first += block_samples) {
      std::fill(buffer.begin(), buffer.end(), kGarbage);
      const DeviceTimeReading reading{first, kStartNs + 100'000'000 + samples_ns(first), 0};
      output.render({kStartNs + samples_ns(first), block_samples, reading}, writes, quiet,
                    buffer.data());
      for (size_t i = block_samples; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGarbage) << "written " << i - block_samples << " past the block";
      }
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + block_samples);
    }
    return stream;
  };
  const std::vector<int16_t> small = render_in(256);
  const std::vector<int16_t> large = render_in(4096);
  EXPECT_GT(std::count_if(small.begin(), small.end(), [](int16_t s) { return std::abs(s) > 3000; }),
            4000)
      << "the tone sounds";
  EXPECT_EQ(std::count(large.begin(), large.end(), kGarbage), 0) << "samples left unrendered";
  // The same to a step or two of 16 bits: the renderer's pieces fall elsewhere.
  ASSERT_EQ(small.size(), large.size());
  for (size_t i = 0; i < small.size(); ++i) {
    ASSERT_LE(std::abs(small[i] - large[i]), 2) << "sample " << i;
  }
}

// Writes that waited for a server's stream to start are heard from its first block on, as
// its reading places that block: here 10 ms after the request, sooner than the 16 ms the
// stream keeps ahead at the most. The tone loses neither its beginning nor time before it.
TEST(SpeakerOutput, WritesThatWaitedForAServerStartAtItsFirstBlock) {
  constexpr int64_t kHeardAfterNs = 10'000'000;
  Played played;
  SpeakerOutput output(watch, &played);
  PortWrites writes;
  std::atomic<int64_t> quiet{0};
  queue_tone(writes, 2711, kStartNs - 20'000'000, kToneNs);
  output.open(16'000'000, DeviceClock::kReading);
  output.start(kStartNs);
  std::vector<int16_t> out(256);
  for (int64_t first = 0; first < static_cast<int64_t>(speaker_test::at_seconds(0.4));
       first += 256) {
    const int64_t now_ns = kStartNs + samples_ns(first);
    output.render(
        {
            now_ns, 256, DeviceTimeReading{first, now_ns + kHeardAfterNs, 0}
    },
        writes, quiet, out.data());
    for (int16_t sample : out) played.samples.push_back(sample / 32768.0f);
  }
  ASSERT_EQ(played.writes.size(), 5u);
  EXPECT_NEAR(played.writes.front().stream_sample, 0.0, 1.0) << "the gate's opening";
  for (const speaker::PlacedWrite& placed : played.writes) {
    EXPECT_FALSE(placed.late) << "the write stamped " << placed.write.time_ns << " played late";
  }
  const auto [first, last] = sounding_span(played.samples, 0, played.samples.size());
  EXPECT_LT(first, 48u) << "the tone starts within a millisecond of the first block";
  EXPECT_NEAR(static_cast<double>(last - first) / speaker::kSampleRateHz, 0.3, 0.002);
}

// The count of quiet samples the threads waiting for the sound read is 0 as soon as a write
// waits (before it is taken, so that an empty queue never goes with a stale count), and
// grows block by block once the speaker is silent again.
TEST(SpeakerOutput, TheQuietCountIsResetBeforeAWriteIsTaken) {
  SpeakerOutput output;
  PortWrites writes;
  std::atomic<int64_t> quiet{0};
  output.open(15'000'000, DeviceClock::kReading);
  output.start(kStartNs);
  std::vector<float> out(256);
  auto block = [&](int index) {
    const int64_t first = index * 256;
    return OutputBlock{
        kStartNs + samples_ns(first), 256,
        DeviceTimeReading{first, kStartNs + 15'000'000 + samples_ns(first), 0}
    };
  };
  for (int i = 0; i < 4; ++i) output.render(block(i), writes, quiet, out.data());
  EXPECT_EQ(quiet.load(), 4 * 256);
  writes.push({kStartNs + 10'000'000'000, pit::kPortB, pit::kSpeakerOn});  // heard much later
  output.render(block(4), writes, quiet, out.data());
  EXPECT_EQ(quiet.load(), 0) << "a write waits";
}

}  // namespace
