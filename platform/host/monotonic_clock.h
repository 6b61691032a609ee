// The host's one clock for stamps and intervals: CLOCK_MONOTONIC, the clock the sound
// servers' timing reports are on too, so that a port write's stamp and the moment a sample
// is heard compare directly. It never steps when the wall clock is set.
#pragma once

#include <stdint.h>
#include <time.h>

namespace host_clock {

// Nanoseconds on CLOCK_MONOTONIC: since some moment before boot, never going back. Inlined
// even in an unoptimised build, so each reading is taken by the function that uses it: a
// probe on clock_gettime tells the port writes' stamps (port_write's readings) from the
// terminal's timing, as the sound tests do.
[[gnu::always_inline]] inline int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace host_clock
