// How the sound output asks the sound device for samples, and how far its sound trails the
// port writes: the figures the output, its tests and the benchmarks share.
#pragma once

#include <stdint.h>

namespace speaker {

// Samples the device is asked for at a time: 512 at 48 kHz is 10.7 ms. SDL sizes the
// server's buffer from it. 256 (5.3 ms) ran dry about three times a second on PulseAudio;
// 512 holds there with every core busy, and keeps the port-to-sound delay under 30 ms.
constexpr int kBlockSamples = 512;

// Beyond a block, the delay covers how early the device's requests may come: SDL's own
// thread wakes a little early or late, and a server may ask for two blocks back to back.
constexpr int64_t kDelayMarginNs = 2'000'000;

constexpr int64_t block_ns(int block_samples, int sample_rate_hz) {
  return static_cast<int64_t>(block_samples) * 1'000'000'000 / sample_rate_hz;
}

// The least delay behind the port writes for a device that obtained blocks of
// `block_samples`: a block is rendered whole at its request, so it can only hold writes
// made a block before, plus the margin. The output lengthens it while silent when the
// device's requests come earlier than that.
constexpr int64_t least_delay_ns(int block_samples, int sample_rate_hz) {
  return block_ns(block_samples, sample_rate_hz) + kDelayMarginNs;
}

}  // namespace speaker
