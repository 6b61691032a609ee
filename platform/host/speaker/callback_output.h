// What both callbacks (a server's own stream's, SDL2's) do with a block once they know its
// device time reading and delay: render it from the handoff's queue, and count the silence
// that has the keeper pause or close the device. On the library's audio thread.
#pragma once

#include <stdint.h>

#include "speaker/write_placement.h"

namespace host_speaker {

// Renders `samples` samples of the stream from `first_sample` on into `out`, in chunks the
// renderer takes at once: each queued write heard within them, `delay_ns` after its stamp.
void render_block(int16_t* out, const speaker::DeviceTimeReading& reading, int64_t delay_ns,
                  int64_t first_sample, int samples);

// Counts how long the output has been silent; once it has been for a second, and the device
// `may_close`, wakes the keeper to pause or close it. Reset before any write is taken, so
// finish() never sees a stale count.
void note_quiet(bool quiet, int samples, bool may_close);

}  // namespace host_speaker
