// Both host callbacks, driven as their libraries drive them, by a fake device on this
// thread: a server's stream with its readings, SDL's device without. What the keeper would
// have set up is set up here; no keeper runs. The device is let rest after a second of
// silence (where its driver may close), the start comes once an opening and not at every
// block, and silence is exact silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/speaker/sdl_callback.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "platform/host/speaker/stream_callback.h"
#include "tests/speaker/signal_measures.h"
#include "tone/pit.h"

namespace {

using host_speaker::handoff;

constexpr int kBlock = 256;
constexpr int64_t kAheadNs = 20'000'000;  // the stream's buffer
constexpr int kAheadSamples = 960;

int64_t samples_ns(int64_t samples) {
  return samples * 1'000'000'000 / static_cast<int64_t>(speaker::kSampleRateHz);
}

// As the keeper leaves the handoff once it has opened a device and set it playing.
void open_device(bool may_close) {
  while (handoff.writes.front() != nullptr) handoff.writes.pop();
  while (handoff.keeper_wake.try_acquire()) {
  }
  handoff.output.emplace();
  handoff.opening = {kAheadSamples, may_close};
  handoff.new_opening.store(true);
  handoff.silenced.store(false);
  handoff.closing.store(false);
  handoff.quiet_samples.store(0);
  handoff.restart_timeline.store(true);
}

// A server's stream whose first sample was heard at `origin_ns`; it reads its clock on the
// blocks `reads` says. Returns the samples of `blocks` blocks.
template <typename Reads>
std::vector<float> play_stream(int64_t origin_ns, int blocks, Reads reads) {
  std::vector<float> played;
  std::vector<int16_t> out(kBlock);
  for (int i = 0; i < blocks; ++i) {
    std::optional<speaker::DeviceTimeReading> reading;
    if (reads(i)) {
      reading = speaker::DeviceTimeReading{int64_t{i} * kBlock,
                                           origin_ns + samples_ns(int64_t{i} * kBlock), 0};
    }
    std::fill(out.begin(), out.end(), int16_t{12345});
    host_speaker::fill_stream_block(nullptr, out.data(), kBlock, reading);
    for (int16_t sample : out) played.push_back(sample / 32768.0f);
  }
  return played;
}

// SDL's device, asking for blocks as fast as this thread calls, but for a pause after the
// first: its buffer is filled then, and the output starts placing writes.
std::vector<float> play_sdl(int blocks) {
  std::vector<float> played;
  std::vector<int16_t> out(kBlock);
  for (int i = 0; i < blocks; ++i) {
    if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::fill(out.begin(), out.end(), int16_t{12345});
    host_speaker::fill_block(nullptr, reinterpret_cast<Uint8*>(out.data()),
                             kBlock * static_cast<int>(sizeof(int16_t)));
    for (int16_t sample : out) played.push_back(sample / 32768.0f);
  }
  return played;
}

void queue_tone(int64_t on_ns, int64_t length_ns) {
  handoff.writes.push({on_ns, pit::kCommandPort, pit::kChannel2SquareWave});
  handoff.writes.push({on_ns, pit::kChannel2Port, 0x97});
  handoff.writes.push({on_ns, pit::kChannel2Port, 0x0A});
  handoff.writes.push({on_ns, pit::kPortB, pit::kSpeakerOn});
  handoff.writes.push({on_ns + length_ns, pit::kPortB, 0});
}

const auto kAlways = [](int) { return true; };

// After a second of silence the callback asks the keeper, once, to rest the device, unless
// its driver records (reopening one starts a new recording).
TEST(CallbackAdaptor, RestsTheDeviceAfterASecondOfSilence) {
  struct Case {
    const char* what;
    bool sdl;
    bool may_close;
  };
  const Case cases[] = {
      {"a server's stream",      false, true },
      {"SDL's device",           true,  true },
      {"SDL's recording driver", true,  false},
  };
  const int second_of_blocks = static_cast<int>(speaker::kSampleRateHz) / kBlock + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_device(c.may_close);
    const int64_t origin_ns = host_speaker::monotonic_now_ns() + kAheadNs;
    if (c.sdl) {
      play_sdl(second_of_blocks - 4);
    } else {
      play_stream(origin_ns, second_of_blocks - 4, kAlways);
    }
    EXPECT_FALSE(handoff.closing.load()) << "not yet a second";
    if (c.sdl) {
      play_sdl(40);
    } else {
      play_stream(origin_ns, 40, kAlways);
    }
    EXPECT_EQ(handoff.closing.load(), c.may_close);
    EXPECT_EQ(handoff.keeper_wake.try_acquire(), c.may_close) << "the keeper woken";
    EXPECT_FALSE(handoff.keeper_wake.try_acquire()) << "once";
  }
  handoff.closing.store(false);
}

// A server that reads its clock only on every other block (PipeWire's readings hold once
// two cycles agree): the stream starts once, and the tone plays on through the blocks
// without a reading, never cut into pieces.
TEST(CallbackAdaptor, AStreamStartsOnceAndPlaysThroughBlocksWithoutAReading) {
  open_device(true);
  const int64_t now_ns = host_speaker::monotonic_now_ns();
  queue_tone(now_ns, 200'000'000);
  const std::vector<float> played =
      play_stream(now_ns + kAheadNs, 60, [](int block) { return block % 2 == 0; });
  const size_t on = static_cast<size_t>(
      std::find_if(played.begin(), played.end(), [](float s) { return std::fabs(s) > 0.1f; }) -
      played.begin());
  ASSERT_LT(on, played.size()) << "no tone";
  const size_t off = on + speaker_test::at_seconds(0.18);
  EXPECT_LT(speaker_test::longest_quiet_run(played, on, off, 0.1f), 40u) << "a dropout";
  EXPECT_GT(speaker_test::audible_samples(played, on, off), off - on - 1000);
}

// Exact zeros, not what the device's buffer held: a stream before its first reading, SDL's
// device filling its buffer, either held silent by a signal.
TEST(CallbackAdaptor, SilenceIsExactlyZeroThroughBothCallbacks) {
  struct Case {
    const char* what;
    bool sdl;
    bool silenced;
  };
  const Case cases[] = {
      {"a stream before its first reading", false, false},
      {"SDL's device filling its buffer",   true,  false},
      {"a stream held silent",              false, true },
      {"SDL's device held silent",          true,  true },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_device(true);
    handoff.silenced.store(c.silenced);
    const int64_t now_ns = host_speaker::monotonic_now_ns();
    queue_tone(now_ns - 1'000'000, 200'000'000);  // sounding, were it taken
    // SDL's first block after an opening: its buffer is still filling.
    const int blocks = c.sdl && !c.silenced ? 1 : 2;
    const std::vector<float> played =
        c.sdl ? play_sdl(blocks) : play_stream(now_ns, blocks, [&](int) { return c.silenced; });
    EXPECT_EQ(std::count(played.begin(), played.end(), 0.0f), blocks * kBlock);
  }
  handoff.silenced.store(false);
}

}  // namespace
