#include "platform/host/speaker/block_timeline.h"

#include <math.h>

#include <algorithm>

namespace speaker {
namespace {

// A request this far from its moment (a stall, or a device that paused itself) is no
// jitter: the windows start again from it.
constexpr double kResyncErrorNs = 100e6;

// The device's pace is measured over the stretch since the opening (or the last stall)
// once it is this long, so that bursts and jitter average out, and trusted within reason
// (SDL's disk driver is a few percent off).
constexpr double kLongStretchNs = 10e9;
constexpr double kMostPaceError = 0.1;

}  // namespace

BlockTimeline::BlockTimeline(double sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {}

void BlockTimeline::restart(int64_t now_ns, int64_t delay_ns) {
  started_ = true;
  first_block_ = true;
  origin_ns_ = now_ns;
  delay_ns_ = delay_ns;
  pace_origin_ns_ = now_ns;
  samples_requested_ = 0;
  samples_before_last_ = 0;
  last_request_ns_ = now_ns;
}

double BlockTimeline::period_ns(int samples) const {
  const double nominal_ns = samples * 1e9 / sample_rate_hz_;
  const double stretch_ns = static_cast<double>(last_request_ns_ - pace_origin_ns_);
  if (stretch_ns < kLongStretchNs || samples_before_last_ == 0) return nominal_ns;
  const double measured_ns = stretch_ns / static_cast<double>(samples_before_last_) * samples;
  return std::clamp(measured_ns, nominal_ns * (1 - kMostPaceError),
                    nominal_ns * (1 + kMostPaceError));
}

ClockWindow BlockTimeline::next_block(int64_t now_ns, int samples, bool at_rest) {
  const double now = static_cast<double>(now_ns - origin_ns_);
  const bool stalled = !first_block_ && at_rest && fabs(now - next_start_ns_) > kResyncErrorNs;
  block_start_ns_ = first_block_ ? now : next_start_ns_;
  first_block_ = false;
  // After a stall, this one window spans the time the device missed; a device far ahead
  // starts its windows again from now.
  if (stalled && now < block_start_ns_) block_start_ns_ = now;
  if (stalled) {  // the stall is no part of the device's pace
    pace_origin_ns_ = now_ns;
    samples_requested_ = 0;
  }
  next_start_ns_ = (stalled ? now : block_start_ns_) + period_ns(samples);
  samples_before_last_ = samples_requested_;
  samples_requested_ += samples;
  last_request_ns_ = now_ns;
  const int64_t shift = origin_ns_ - delay_ns_;
  return {shift + llround(block_start_ns_), shift + llround(next_start_ns_)};
}

}  // namespace speaker
