/*
 * Folds the monotonic clock's seconds and nanoseconds into one count.
 */
#include "platform/host/monotonic_clock.h"

#include <time.h>

namespace host_clock {

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying: 5 s in nanoseconds overflows 32 bits.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace host_clock
