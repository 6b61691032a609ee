/*
 * Maps a write's clock stamp to a stream sample from one device time reading, moving late writes
 * to the block's start.
 */
#include "speaker/write_placement.h"

namespace speaker {

double sample_heard_at(const DeviceTimeReading& reading, int64_t moment_ns, double sample_rate_hz) {
  // Falls back to the nominal spacing, about 20833 ns at 48 kHz.
  const double ns_per_sample =
      reading.ns_per_sample > 0 ? reading.ns_per_sample : 1e9 / sample_rate_hz;
  // The difference first, in integers: stamps are about 10^18 ns, beyond a double's
  // nanosecond.
  return static_cast<double>(reading.sample) +
         static_cast<double>(moment_ns - reading.heard_ns) / ns_per_sample;
}

std::optional<double> WritePlacement::place(int64_t stamp_ns, const DeviceTimeReading& reading,
                                            int64_t delay_ns, StreamBlock block) {
  const double on_time = sample_heard_at(reading, stamp_ns + delay_ns, sample_rate_hz_);
  const double at = on_time + catch_up_samples_;
  const double first = static_cast<double>(block.first_sample);
  // Nothing has changed yet, so the caller can retry this write with the next block.
  if (at >= first + block.samples) return std::nullopt;
  last_was_late_ = at < first;
  if (!last_was_late_) return at;
  // Later writes shift equally, keeping their spacing: with first 1000, a write at 990 adds 10, so
  // one due at 995 lands at 1005.
  catch_up_samples_ += first - at;
  late_writes_ += 1;
  return first;
}

}  // namespace speaker
