/*
 * Folds the system's seconds and nanoseconds into one count.
 */
#include "platform/host/terminal/monotonic_clock.h"

#include <time.h>

namespace terminal {

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, lest a 32-bit time_t overflow.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace terminal
