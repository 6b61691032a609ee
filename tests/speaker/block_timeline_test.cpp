// The block timeline: which stretch of clock time each block of samples plays.
#include "speaker/block_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using speaker::BlockTimeline;
using speaker::ClockWindow;

constexpr double kRateHz = 48000.0;
constexpr int kBlock = 256;
constexpr double kNominalPeriodNs = kBlock * 1e9 / kRateHz;  // 5.33 ms
constexpr int64_t kDelayNs = 30'000'000;
constexpr int64_t kStartNs = 5'000'000'000;

// Asks for a block at each of the given request times (relative to kStartNs) and returns
// the windows. `at_rest`: the speaker is silent all along, or sounds all along.
std::vector<ClockWindow> windows_for(const std::vector<double>& request_offsets_ns,
                                     bool at_rest = true) {
  BlockTimeline timeline(kRateHz);
  timeline.restart(kStartNs, kDelayNs);
  std::vector<ClockWindow> windows;
  for (const double offset : request_offsets_ns) {
    windows.push_back(timeline.next_block(kStartNs + std::llround(offset), kBlock, at_rest));
  }
  return windows;
}

std::vector<double> requests_every(double period_ns, int count, double jitter_ns = 0.0) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(i * period_ns + (i % 2 ? jitter_ns : -jitter_ns));
  return times;
}

void expect_contiguous(const std::vector<ClockWindow>& windows) {
  for (size_t i = 1; i < windows.size(); ++i) {
    ASSERT_EQ(windows[i].begin_ns, windows[i - 1].end_ns) << "block " << i;
    ASSERT_GT(windows[i].end_ns, windows[i].begin_ns) << "block " << i;
  }
}

TEST(BlockTimeline, FirstBlockTrailsRealTimeByTheDelay) {
  const std::vector<ClockWindow> windows = windows_for({0.0});
  EXPECT_EQ(windows[0].begin_ns, kStartNs - kDelayNs);
  EXPECT_NEAR(static_cast<double>(windows[0].end_ns - windows[0].begin_ns), kNominalPeriodNs, 1.0);
}

// A device whose clock is its own: a sound card's a part in 10^4 off, a poor one's a part
// in a thousand, a driver that paces itself by sleeping a few percent. Once the pace is
// fitted, each window lasts a block at that pace. The speaker sounds throughout, as in a
// long tone: no stall brings the windows back.
TEST(BlockTimeline, LearnsTheDevicesPace) {
  struct Case {
    double pace;
    int blocks;  // long enough for the pace to be fitted, or for a poor clock to stray
    double jitter_ns;
  };
  const Case devices[] = {
      {1.0001, 2500,  0.0},
      {0.9999, 2500,  1e6},
      {0.999,  25000, 0.0},
      {1.001,  25000, 1e6},
      {0.97,   2500,  1e6},
      {1.03,   2500,  0.0},
  };
  for (const Case& device : devices) {
    const double period_ns = kNominalPeriodNs * device.pace;
    const std::vector<ClockWindow> windows =
        windows_for(requests_every(period_ns, device.blocks, device.jitter_ns), false);
    expect_contiguous(windows);
    const ClockWindow last = windows.back();
    EXPECT_NEAR(static_cast<double>(last.end_ns - last.begin_ns), period_ns, 2e-5 * period_ns)
        << "pace " << device.pace;
  }
}

// A server fills its buffer after an opening (PipeWire's pulse layer: 17 ms within the first
// blocks), or grows it as it falls behind under load, asking that much ahead of its clock,
// which is the nominal one. Past the point where the pace is first fitted, no stretch of two
// seconds (a tone) is squeezed by more than a sound card's clock could do: 2 parts in 10^4.
TEST(BlockTimeline, ABufferFillingUpIsNoPace) {
  struct Case {
    const char* name;
    double growth_ns;
    double growing_ns;  // over the opening's first so long
  };
  for (const Case& server : {
           Case{"fill",   17e6, 10e6},
           Case{"growth", 30e6, 10e9}
  }) {
    std::vector<double> times;
    for (int i = 0; i < 6000; ++i) {  // 32 s
      const double due = i * kNominalPeriodNs;
      times.push_back(due - server.growth_ns * std::min(1.0, due / server.growing_ns));
    }
    const std::vector<ClockWindow> windows = windows_for(times, false);
    expect_contiguous(windows);
    const size_t tone_blocks = static_cast<size_t>(std::lround(2e9 / kNominalPeriodNs));
    for (size_t first = 0; first + tone_blocks < windows.size(); first += tone_blocks / 4) {
      const ClockWindow tone{windows[first].begin_ns, windows[first + tone_blocks - 1].end_ns};
      ASSERT_NEAR(static_cast<double>(tone.end_ns - tone.begin_ns), tone_blocks * kNominalPeriodNs,
                  0.4e6 + 1e3)
          << server.name << ", from block " << first;
    }
  }
}

// Requests a millisecond and a half early or late: the windows keep the block's length.
TEST(BlockTimeline, IgnoresJitter) {
  const std::vector<ClockWindow> windows =
      windows_for(requests_every(kNominalPeriodNs, 1000, 1.5e6));
  expect_contiguous(windows);
  for (size_t i = 0; i < windows.size(); ++i) {
    const double length = static_cast<double>(windows[i].end_ns - windows[i].begin_ns);
    ASSERT_NEAR(length, kNominalPeriodNs, 1.0) << "block " << i;
  }
}

TEST(BlockTimeline, StartsAgainAfterAStall) {
  std::vector<double> times = requests_every(kNominalPeriodNs, 100);
  const double resumed = times.back() + 500e6;
  for (int i = 0; i < 100; ++i) times.push_back(resumed + i * kNominalPeriodNs);
  const std::vector<ClockWindow> windows = windows_for(times);
  expect_contiguous(windows);
  EXPECT_NEAR(static_cast<double>(windows.back().begin_ns), kStartNs + times.back() - kDelayNs,
              0.2e6);
}

// A server fills its buffer with blocks asked for back to back, then asks steadily. While
// the speaker sounds, the windows keep the block's length all the same: a tone spanning
// them lasts as long as its writes say, however the requests came.
TEST(BlockTimeline, WhileTheSpeakerSoundsBurstsNeitherSqueezeNorStretch) {
  std::vector<double> times = {0.0, 0.1e6, 0.2e6, 0.3e6};
  for (int i = 1; i < 200; ++i) times.push_back(i * kNominalPeriodNs + (i % 3) * 0.7e6);
  BlockTimeline timeline(kRateHz);
  timeline.restart(kStartNs, kDelayNs);
  std::vector<ClockWindow> windows;
  for (const double offset : times) {
    windows.push_back(timeline.next_block(kStartNs + std::llround(offset), kBlock, false));
  }
  expect_contiguous(windows);
  for (size_t i = 0; i < windows.size(); ++i) {
    ASSERT_NEAR(static_cast<double>(windows[i].end_ns - windows[i].begin_ns), kNominalPeriodNs, 1.0)
        << "block " << i;
  }
}

// A change of the delay moves the next window by as much: the clock time between is skipped.
TEST(BlockTimeline, ANewDelayMovesTheNextWindow) {
  BlockTimeline timeline(kRateHz);
  timeline.restart(kStartNs, kDelayNs);
  const ClockWindow first = timeline.next_block(kStartNs, kBlock);
  timeline.set_delay(kDelayNs - 10'000'000);
  const ClockWindow second = timeline.next_block(kStartNs + std::llround(kNominalPeriodNs), kBlock);
  EXPECT_EQ(timeline.delay_ns(), kDelayNs - 10'000'000);
  EXPECT_NEAR(static_cast<double>(second.begin_ns - first.end_ns), 10e6, 1.0);
}

// A device reopened: the output restarts the same timeline, with the delay that covers the
// writes that waited for the opening. Nothing of the opening before carries over: the first
// window after the reopening starts exactly the new delay before its request (so a tone
// written while the device reopened plays from its moment), the windows follow on at the
// nominal pace, and the old opening's pace and stall state are gone.
TEST(BlockTimeline, AReopeningStartsAfreshFromItsFirstRequest) {
  struct Case {
    const char* what;
    double first_pace;   // the device's pace over its first opening, against nominal
    bool first_sounded;  // whether the speaker sounded as the first opening ended
  };
  // clang-format off
  const Case cases[] = {
    {"after a steady opening",            1.0,  false},
    {"after a device on its own clock",   1.05, false},
    {"after an opening ended mid-tone",   1.0,  true},
  };
  // clang-format on
  for (const Case& c : cases) {
    BlockTimeline timeline(kRateHz);
    timeline.restart(kStartNs, kDelayNs);
    double at = 0;
    for (int i = 0; i < 3000; ++i, at += kNominalPeriodNs * c.first_pace) {
      timeline.next_block(kStartNs + std::llround(at), kBlock, !c.first_sounded);
    }
    // Closed after a second of silence, reopened later for a tone that waited 40 ms.
    const int64_t reopened_ns = kStartNs + std::llround(at) + 3'000'000'000;
    const int64_t waited_delay_ns = 40'000'000 + kDelayNs;
    timeline.restart(reopened_ns, waited_delay_ns);
    const ClockWindow first = timeline.next_block(reopened_ns, kBlock, false);
    EXPECT_EQ(first.begin_ns, reopened_ns - waited_delay_ns) << c.what;
    EXPECT_NEAR(static_cast<double>(first.end_ns - first.begin_ns), kNominalPeriodNs, 1.0)
        << c.what;
    std::vector<ClockWindow> windows{first};
    for (int i = 1; i < 50; ++i) {
      windows.push_back(
          timeline.next_block(reopened_ns + std::llround(i * kNominalPeriodNs), kBlock, false));
    }
    expect_contiguous(windows);
    EXPECT_NEAR(static_cast<double>(windows.back().end_ns - first.begin_ns), 50 * kNominalPeriodNs,
                50.0)
        << c.what << ": the old opening's pace is gone";
  }
}

}  // namespace
