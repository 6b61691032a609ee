// The placement of stamped port writes in the device's stream, on simulated device clocks:
// a device plays its stream at a pace of its own, asks for blocks when it likes (evenly,
// in bursts, after a stall, back to back while it fills), and tells when a sample is heard.
#include "speaker/write_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speaker/stream_renderer.h"
#include "tone/pit.h"

namespace {

using speaker::DeviceTimeReading;
using speaker::StreamBlock;
using speaker::WritePlacement;

constexpr double kRateHz = 48000.0;
constexpr double kNominalNsPerSample = 1e9 / kRateHz;
constexpr int kBlock = 256;
constexpr int64_t kOpenedNs = 7'000'000'000'000;  // a monotonic clock some hours after boot
constexpr int64_t kDelayNs = 20'000'000;

TEST(SampleHeardAt, CountsFromTheReadingAtTheDevicesPace) {
  struct Case {
    const char* what;
    DeviceTimeReading reading;
    int64_t moment_ns;
    double sample;
  };
  // clang-format off
  const Case cases[] = {
    {"the reading's own moment",    {1000, kOpenedNs, 0},       kOpenedNs,             1000},
    {"a second on at 48 kHz",       {1000, kOpenedNs, 0},       kOpenedNs + 1'000'000'000, 49000},
    {"a fraction of a sample on",   {0,    kOpenedNs, 0},       kOpenedNs + 5'208,     0.249984},
    {"before the reading",          {4800, kOpenedNs, 0},       kOpenedNs - 50'000'000, 2400},
    {"the device's pace 1e-3 slow", {0, kOpenedNs, 20854.1667}, kOpenedNs + 1'000'000'000, 47952.047},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_NEAR(speaker::sample_heard_at(c.reading, c.moment_ns, kRateHz), c.sample, 1e-3)
        << c.what;
  }
}

// A sound device on a clock of its own: sample n of its stream is heard at
// kOpenedNs + latency + n * ns_per_sample.
struct SimulatedDevice {
  double ns_per_sample = kNominalNsPerSample;
  int64_t latency_ns = 0;  // from the opening to its first sample heard
  bool tells_pace = true;  // or its reading leaves the pace to the nominal rate

  double heard_ns(double sample) const { return kOpenedNs + latency_ns + sample * ns_per_sample; }
  DeviceTimeReading reading(int64_t sample) const {
    return {sample, std::llround(heard_ns(static_cast<double>(sample))),
            tells_pace ? ns_per_sample : 0.0};
  }
};

struct PlacedWrite {
  double sample;
  bool late;
};

// How long before a block is heard the device asks for it, at most: the delay must cover
// that and the block, and two blocks where the device asks for two at a time.
constexpr int64_t kDeviceAheadNs = kDelayNs - 2 * kBlock * 1'000'000'000LL / 48000 - 1'000'000;

// Plays the tones' writes stamped at `stamps_ns` (in order: gate on, gate off) through a device
// that asks for block k at `request_ns(k)`: a write is in the queue only once its moment has
// passed. Each block places the writes heard within it by the device's reading of the block's first
// sample.
template <typename RequestTime>
std::vector<PlacedWrite> place_all(const SimulatedDevice& device,
                                   const std::vector<int64_t>& stamps_ns, RequestTime request_ns,
                                   int blocks) {
  WritePlacement placement(kRateHz);
  std::vector<PlacedWrite> placed;
  size_t next = 0;
  for (int k = 0; k < blocks && next < stamps_ns.size(); ++k) {
    const StreamBlock block{static_cast<int64_t>(k) * kBlock, kBlock};
    const DeviceTimeReading reading = device.reading(block.first_sample);
    while (next < stamps_ns.size() && stamps_ns[next] <= request_ns(k)) {
      const std::optional<double> at = placement.place(stamps_ns[next], reading, kDelayNs, block);
      if (!at) break;
      EXPECT_GE(*at, static_cast<double>(block.first_sample));
      EXPECT_LT(*at, static_cast<double>(block.first_sample + kBlock));
      placed.push_back({*at, placement.last_was_late()});
      ++next;
    }
    // Between two tones (gate on, gate off), with nothing waiting, the speaker rests.
    if (next % 2 == 0 && next < stamps_ns.size() && stamps_ns[next] > request_ns(k)) {
      placement.rest();
    }
  }
  EXPECT_EQ(placed.size(), stamps_ns.size()) << "every write placed";
  return placed;
}

// Tones of 100 ms, 100 ms apart, from 50 ms after the opening: gate on, gate off.
std::vector<int64_t> tone_stamps(int tones) {
  std::vector<int64_t> stamps;
  for (int i = 0; i < tones; ++i) {
    stamps.push_back(kOpenedNs + 50'000'000 + i * 200'000'000LL);
    stamps.push_back(kOpenedNs + 150'000'000 + i * 200'000'000LL);
  }
  return stamps;
}

// On time, each write is at the sample the device plays at its stamp plus the delay, to a
// small fraction of a sample: what it is heard at is what it was written at, plus a
// constant, however the device's clock runs and whenever it asks for its blocks.
TEST(WritePlacement, EachWriteAtTheSampleHeardADelayAfterItsStamp) {
  struct Case {
    const char* what;
    SimulatedDevice device;
    double request_period_blocks;  // how the requests come: 1 each block, 0 all at once
    double most_error_samples;
  };
  const double fast = kNominalNsPerSample * (1 - 1e-3);
  const double slow = kNominalNsPerSample * (1 + 1e-3);
  // clang-format off
  const Case cases[] = {
    {"a device at its nominal rate",            {kNominalNsPerSample, 0, true}, 1,   1e-3},
    {"a clock 1e-3 fast",                       {fast, 0, true},                1,   1e-3},
    {"a clock 1e-3 slow",                       {slow, 0, true},                1,   1e-3},
    {"a slow clock, pace not told",             {slow, 0, false},               1,   kBlock * 1e-3},
    {"requests two blocks at a time",           {slow, 0, true},                0.5, 1e-3},
    {"its stream heard from 40 ms on",          {fast, 40'000'000, true},       1,   1e-3},
  };
  // clang-format on
  const std::vector<int64_t> stamps = tone_stamps(8);
  for (const Case& c : cases) {
    const SimulatedDevice& device = c.device;
    // The device asks for a block some time before its first sample is heard.
    auto request_ns = [&](int k) -> int64_t {
      const int paired = static_cast<int>(k * c.request_period_blocks);
      const double first = static_cast<double>(paired) / c.request_period_blocks * kBlock;
      return std::llround(device.heard_ns(first)) - kDeviceAheadNs;
    };
    const std::vector<PlacedWrite> placed = place_all(device, stamps, request_ns, 2000);
    for (size_t i = 0; i < placed.size(); ++i) {
      const double heard_ns = static_cast<double>(stamps[i] + kDelayNs);
      const double expected = (heard_ns - kOpenedNs - device.latency_ns) / device.ns_per_sample;
      EXPECT_NEAR(placed[i].sample, expected, c.most_error_samples) << c.what << ", write " << i;
      EXPECT_FALSE(placed[i].late) << c.what << ", write " << i;
    }
  }
}

// A device that fills its buffer first asks for its first blocks back to back at the
// opening. A tone whose gate-on waited for the opening is placed by the readings, not by
// when the requests came: on time, and its length to the sample.
TEST(WritePlacement, ADeviceFillingItsBufferFirstSqueezesNoTone) {
  const SimulatedDevice device{kNominalNsPerSample, kDeviceAheadNs, true};
  auto request_ns = [&](int k) -> int64_t {
    if (k < 3) return kOpenedNs;  // the fill: its buffer's blocks, all at once
    return std::llround(device.heard_ns(k * kBlock)) - kDeviceAheadNs;
  };
  std::vector<int64_t> stamps = tone_stamps(3);
  stamps[0] = kOpenedNs - 5'000'000;  // written while the device opened
  const std::vector<PlacedWrite> placed = place_all(device, stamps, request_ns, 1000);
  EXPECT_NEAR(placed[0].sample,
              (stamps[0] + kDelayNs - kOpenedNs - kDeviceAheadNs) / kNominalNsPerSample, 1e-3);
  EXPECT_NEAR(placed[1].sample - placed[0].sample, (stamps[1] - stamps[0]) / kNominalNsPerSample,
              1e-3);
  for (const PlacedWrite& write : placed) EXPECT_FALSE(write.late);
}

// A stall: the program's writes reach the queue after the device has played past their
// moment (the device was still opening, or a thread stalled). The late write plays at once,
// the rest of its tone keeps its length, and after the speaker rests the writes are on time.
TEST(WritePlacement, WritesAfterAStallPlayLateButKeepTheirLengths) {
  SimulatedDevice device;
  const std::vector<int64_t> stamps = tone_stamps(3);
  // Nothing reaches the queue until 80 ms into the first tone (130 ms after the opening),
  // while the device plays on; from then on requests come a block before their sound.
  auto request_ns = [&](int k) -> int64_t {
    const int64_t due = std::llround(device.heard_ns(k * kBlock)) - kDeviceAheadNs;
    return due < kOpenedNs + 130'000'000 ? kOpenedNs : due;
  };
  const std::vector<PlacedWrite> placed = place_all(device, stamps, request_ns, 1000);
  EXPECT_TRUE(placed[0].late) << "the first gate-on came after its moment";
  EXPECT_NEAR(placed[1].sample - placed[0].sample, 4800, 1e-3) << "the first tone keeps its length";
  for (size_t i = 2; i < placed.size(); ++i) {
    const double expected = (stamps[i] + kDelayNs - kOpenedNs) / device.ns_per_sample;
    EXPECT_NEAR(placed[i].sample, expected, 1e-3) << "on time again after the rest, write " << i;
    EXPECT_FALSE(placed[i].late);
  }
}

TEST(WritePlacement, CatchUpAccumulatesUntilRest) {
  WritePlacement placement(kRateHz);
  const DeviceTimeReading reading{0, kOpenedNs, 0};
  // Heard at sample 100 and 200, but the block starts at 1000: 900 samples late.
  EXPECT_EQ(placement.place(kOpenedNs + 100 * 20'833, reading, 0, {1000, kBlock}), 1000.0);
  EXPECT_NEAR(placement.catch_up_samples(), 900, 0.1);
  EXPECT_NEAR(*placement.place(kOpenedNs + 200 * 20'833, reading, 0, {1000, kBlock}), 1100, 0.1);
  EXPECT_FALSE(placement.last_was_late());
  EXPECT_EQ(placement.place(kOpenedNs + 400 * 20'833, reading, 0, {1000, kBlock}), std::nullopt)
      << "heard at 1300 with the catch-up: the next block's";
  // The device stalls before that block: the write, heard at 400 + 900, comes with the
  // block at 2000, late once more before any rest.
  EXPECT_EQ(placement.place(kOpenedNs + 400 * 20'833, reading, 0, {2000, kBlock}), 2000.0);
  EXPECT_NEAR(placement.catch_up_samples(), 900 + 700, 0.1) << "the two stalls add up";
  EXPECT_NEAR(*placement.place(kOpenedNs + 500 * 20'833, reading, 0, {2000, kBlock}), 2100, 0.1);
  placement.rest();
  EXPECT_NEAR(*placement.place(kOpenedNs + 2100 * 20'833, reading, 0, {2000, kBlock}), 2100, 0.1);
  EXPECT_EQ(placement.late_writes(), 2);
}

// The whole path a sound output's callback takes: the queue, the placement and the
// renderer. A 440 Hz tone of 100 ms through a device 1e-3 slow sounds 100 ms of the
// device's time, at its pitch in the device's samples.
TEST(StreamRenderer, RendersTheQueuedWritesAtTheirSamples) {
  SimulatedDevice device{kNominalNsPerSample * (1 + 1e-3), 0, true};
  PortWriteQueue<64> writes;
  const int64_t on_ns = kOpenedNs + 10'000'000;
  const int64_t off_ns = on_ns + 100'000'000;
  writes.push({on_ns, pit::kCommandPort, pit::kChannel2SquareWave});
  writes.push({on_ns, pit::kChannel2Port, 0x97});  // count 2711: 440 Hz
  writes.push({on_ns, pit::kChannel2Port, 0x0A});
  writes.push({on_ns, pit::kPortB, pit::kSpeakerOn});
  writes.push({off_ns, pit::kPortB, 0});
  speaker::StreamRenderer stream(kRateHz);
  std::vector<float> out(188 * kBlock);  // a second, in whole blocks
  for (int k = 0; k < 188; ++k) {
    stream.render(writes, device.reading(k * kBlock), kDelayNs, {k * kBlock, kBlock},
                  out.data() + k * kBlock);
  }
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(stream.last_write_ns(), off_ns);
  const double on_sample = (on_ns + kDelayNs - kOpenedNs) / device.ns_per_sample;
  const double off_sample = (off_ns + kDelayNs - kOpenedNs) / device.ns_per_sample;
  // Louder than a tenth of full scale (the wave's peak is a quarter), and the output
  // runs behind the steps' moments by the steps' reach and a sample.
  const double behind = speaker::StepTable::kHalfWidthSamples + 1;
  double first = -1;
  double last = -1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) <= 0.1f) continue;
    if (first < 0) first = static_cast<double>(i);
    last = static_cast<double>(i + 1);
  }
  EXPECT_NEAR(first, on_sample + behind, 2);
  EXPECT_NEAR(last, off_sample + behind, 2);
}

}  // namespace
