// The server says when each block's first sample will be heard, so the writes are placed by
// that reading and nothing is fitted or guessed.
#include "platform/host/speaker/stream_callback.h"

#include "platform/host/speaker/callback_output.h"

namespace host_speaker {

void fill_stream_block(void*, int16_t* out, int samples,
                       std::optional<speaker::DeviceTimeReading> reading) {
  play_block(out, samples, speaker::DeviceClock::kReading, reading);
}

}  // namespace host_speaker
