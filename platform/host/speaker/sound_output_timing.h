// How the sound output asks the sound device for samples, through a server's own stream
// and through SDL2: the figures the output and the benchmarks share. How far its sound
// trails the port writes is the delay policy's (speaker/delay_policy.h).
#pragma once

#include <stdint.h>

#include <string_view>

#include "speaker/sample_rate.h"

namespace speaker {

// Samples the device is asked for at a time: 256 at 48 kHz is 5.3 ms. SDL sizes the
// server's buffer from it, unless told otherwise (below).
constexpr int kBlockSamples = 256;

// SDL's PipeWire driver makes the block the graph's cycle, and cannot be told otherwise
// (a longer cycle than its block leaves the rest of each cycle silent). Cycles of 256
// samples were lost with every core busy; 512 held, with 34 ms from port write to sound.
constexpr int kPipeWireBlockSamples = 512;

// The block to ask for through SDL's driver `driver` (its name; nullptr when none is up).
constexpr int block_samples_for(const char* driver) {
  const bool pipewire = driver != nullptr && std::string_view(driver) == "pipewire";
  return pipewire ? kPipeWireBlockSamples : kBlockSamples;
}

// The buffer a PulseAudio server is asked to keep (libpulse's PULSE_LATENCY_MSEC). SDL's
// own, one block, ran dry about three times a second of tone with 256-sample blocks, and
// now and then with 512; 20 ms still lost a block in about one test run in thirty, and
// more often under a sanitizer's slower callback. Robustness comes before the 10 ms added.
constexpr const char* kPulseBufferMs = "30";

// A PulseAudio stream spoken to natively: the server keeps this much buffered in all, the
// stream's and its sink's, and asks for more each time a request's worth has played.
constexpr int64_t kPulseLatencyUs = 15'000;
constexpr int64_t kPulseRequestUs = 2'500;

// PipeWire's own stream asks the graph for cycles of this many samples (5.3 ms), and keeps
// about this much ahead of the device: its own cycle and the sink's. On PipeWire's real-time
// data loop, 256 held with every core busy, where SDL's driver (on a thread of its own) lost
// cycles.
constexpr int kPipeWireQuantum = 256;
constexpr int64_t kPipeWireBufferUs =
    2 * kPipeWireQuantum * 1'000'000 / static_cast<int64_t>(kSampleRateHz);

}  // namespace speaker
