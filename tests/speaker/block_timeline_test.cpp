// The block timeline: which stretch of clock time each block of samples plays.
#include "platform/host/speaker/block_timeline.h"

#include <gtest/gtest.h>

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

// Asks for `blocks` blocks at the given request times (relative to kStartNs) and returns
// the windows.
std::vector<ClockWindow> windows_for(const std::vector<double>& request_offsets_ns) {
  BlockTimeline timeline(kRateHz);
  timeline.restart(kStartNs, kDelayNs);
  std::vector<ClockWindow> windows;
  for (const double offset : request_offsets_ns) {
    windows.push_back(timeline.next_block(kStartNs + std::llround(offset), kBlock));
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

// A device whose clock is off (a poor sound card's by a part in a thousand): once its pace
// over a long stretch is known, each window lasts a block at that pace.
TEST(BlockTimeline, LearnsTheDevicesPaceOverALongStretch) {
  for (const double pace : {0.999, 1.0, 1.001}) {
    const double period_ns = kNominalPeriodNs * pace;
    const std::vector<ClockWindow> windows = windows_for(requests_every(period_ns, 2500));
    expect_contiguous(windows);
    const ClockWindow last = windows.back();
    EXPECT_NEAR(static_cast<double>(last.end_ns - last.begin_ns), period_ns, 1e-4 * period_ns)
        << "pace " << pace;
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

}  // namespace
