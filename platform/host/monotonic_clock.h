// The host's one clock for stamps and intervals: CLOCK_MONOTONIC, the clock the sound
// servers' timing reports are on too, so that a port write's stamp and the moment a sample
// is heard compare directly. It never steps when the wall clock is set.
#pragma once

#include <stdint.h>

namespace host_clock {

// Nanoseconds on CLOCK_MONOTONIC: since some moment before boot, never going back.
int64_t monotonic_now_ns();

}  // namespace host_clock
