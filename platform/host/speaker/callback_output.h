// What both callbacks (a server's own stream's, SDL2's) do with the block the device asks
// for: hand it to the speaker's output (speaker/speaker_output.h) with what the handoff
// says (a start, signals, a rest under way), and wake the keeper to pause or close the
// device once the output has been silent for a second. On the library's audio thread.
#pragma once

#include <stdint.h>

#include <optional>

#include "speaker/speaker_output.h"

namespace host_speaker {

// Renders `samples` samples into `out`, the device telling time by `clock` (`reading` for
// the block's first sample, where it can tell). Returns whether the block began a new
// opening of the device.
bool play_block(int16_t* out, int samples, speaker::DeviceClock clock,
                std::optional<speaker::DeviceTimeReading> reading);

}  // namespace host_speaker
