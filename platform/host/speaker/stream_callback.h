// The callback of a sound server's own stream (server_stream.h) for the emulated speaker: on
// the server library's audio thread, it takes the port writes heard in each block the server
// asks for, placed by the server's own reading of when the block is heard, and renders them.
#pragma once

#include <stdint.h>

#include <optional>

#include "speaker/write_placement.h"

namespace host_speaker {

void fill_stream_block(void* unused, int16_t* samples, int count,
                       std::optional<speaker::DeviceTimeReading> reading);

}  // namespace host_speaker
