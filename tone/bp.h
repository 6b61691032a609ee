// The tone routine: one frequency/duration pair sounded on the PC speaker.
#pragma once

#include <stdint.h>

#include "numeric/numeric.h"
#include "tone/pit.h"

// Programs timer channel 2 to `frequency` hertz, switches the speaker on,
// holds it for `duration` passes of a busy-wait and switches it off. Reads
// both values once and never writes them. Upper case, as the program has
// always named its tone routine (see ToneVariables in app/form_layout.h).
void BP(const NumericValue& frequency, const NumericValue& duration);

// The steps of BP, exposed so each can be checked on its own.
namespace tone {

// Truncates toward zero; magnitudes of 2^31 and more give +/-2147483647,
// and a value that is not a number gives 0.
constexpr int32_t truncate_to_int32(double value) {
  constexpr double kLimit = 2147483648.0;  // 2^31
  constexpr int32_t kSaturated = 2147483647;
  if (!(value == value)) return 0;  // not a number
  if (value >= kLimit) return kSaturated;
  if (value <= -kLimit) return -kSaturated;
  return static_cast<int32_t>(value);
}

// The timer count for a frequency: the input clock divided by it, truncating
// toward zero. Dividing by zero is undefined, so no frequency gives count 0.
constexpr int32_t timer_divisor(int32_t frequency_hz) {
  return frequency_hz == 0 ? 0 : pit::kInputClockHz / frequency_hz;
}

// The two bytes the count register receives, low first. The high byte comes
// from truncating division, so negative counts keep their odd bytes.
struct CountBytes {
  uint8_t low;
  uint8_t high;
};
constexpr CountBytes count_bytes(int32_t divisor) {
  return CountBytes{static_cast<uint8_t>(divisor), static_cast<uint8_t>(divisor / 256)};
}

// The busy-wait passes a duration makes: truncated and saturated as a frequency is, and
// none for a duration below 1 (the wait tests before each pass).
constexpr double passes_for(double duration) {
  const int32_t passes = truncate_to_int32(duration);
  return passes > 0 ? static_cast<double>(passes) : 0.0;
}

// Counts up from 0.0 by 1.0 while `passes` is greater; returns the count.
// Never inlined into BP: a platform whose engine compiles code in tiers runs
// it on its own, away from the ports, until the engine has optimised it.
[[gnu::noinline]] double busy_wait(double passes);

}  // namespace tone
