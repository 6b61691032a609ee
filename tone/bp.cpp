/*
 * Sounds one tone on the PC speaker: BP turns both values into whole numbers, loads timer channel
 * 2 with the count and holds the speaker gate open for a counted busy-wait. The mode byte must
 * come before the two count bytes, and the full count before the gate opens. The static assertions
 * run the same constexpr steps at compile time, so a wrong count stops the build.
 */
#include "tone/bp.h"

#include "tone/pit.h"
#include "tone/ports.h"

namespace tone {

// The worked counts hold in every build, the 16-bit one included.
constexpr bool count_is(double frequency, uint8_t low, uint8_t high) {
  const CountBytes bytes = count_bytes(timer_divisor(truncate_to_int32(frequency)));
  return bytes.low == low && bytes.high == high;
}
static_assert(count_is(440, 0x97, 0x0A));
static_assert(count_is(1000, 0xA9, 0x04));
static_assert(count_is(37, 0xF8, 0x7D));
// 1193182 / 18 is 66287; less 65536 that leaves 751, or 0x02EF.
static_assert(count_is(18, 0xEF, 0x02), "the count wraps modulo 65536");
static_assert(count_is(0, 0x00, 0x00), "no frequency, count 0");
static_assert(count_is(1193183, 0x00, 0x00));
// The count is -2711, and -2711 / 256 is -10, byte 0xF6; an arithmetic shift would give -11, byte
// 0xF5.
static_assert(count_is(-440, 0x69, 0xF6), "high byte by truncating division");
static_assert(count_is(2.9, 0x6F, 0x1A), "2.9 Hz acts as 2 Hz");
static_assert(truncate_to_int32(1e12) == 2147483647);
static_assert(truncate_to_int32(-1e12) == -2147483647);
static_assert(truncate_to_int32(-2147483648.0) == -2147483647);
static_assert(truncate_to_int32(-0.5) == 0);
static_assert(passes_for(2.9) == 2, "a duration truncates");
static_assert(passes_for(1e12) == 2147483647, "and saturates");
static_assert(passes_for(-3) == 0);

}  // namespace tone

namespace {

void speaker_gate(bool on) {
  const uint8_t port_b = port_read(pit::kPortB);
  // Only the gate and data bits change; bits 2-7 go back as they were read.
  port_write(pit::kPortB,
             on ? port_b | pit::kSpeakerOn : port_b & static_cast<uint8_t>(~pit::kSpeakerOn));
}

}  // namespace

void BP(const NumericValue& frequency, const NumericValue& duration) {
  const int32_t frequency_hz = tone::truncate_to_int32(frequency.value);
  const double passes = tone::passes_for(duration.value);

  port_write(pit::kCommandPort, pit::kChannel2SquareWave);
  const tone::CountBytes count = tone::count_bytes(tone::timer_divisor(frequency_hz));
  port_write(pit::kChannel2Port, count.low);
  port_write(pit::kChannel2Port, count.high);

  // With zero passes the gate still opens and closes, so the port accesses are the same for any
  // duration.
  speaker_gate(true);
  tone::busy_wait(passes);
  speaker_gate(false);
}
