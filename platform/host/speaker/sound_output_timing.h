// How the SDL2 sound output asks the sound device for samples: the figures the output and
// the benchmarks share. How far its sound trails the port writes is the delay policy's
// (speaker/delay_policy.h).
#pragma once

#include <stdint.h>

#include <string_view>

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

}  // namespace speaker
