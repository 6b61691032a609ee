#include "speaker/block_timeline.h"

#include <math.h>

#include <algorithm>

namespace speaker {
namespace {

// A request this far from its moment (a stall, or a device that paused itself) is no
// jitter: the windows start again from it.
constexpr double kResyncErrorNs = 100e6;

// The device's pace is fitted over the stretch since the opening (or the last stall) once
// it is this long, so that bursts and jitter average out.
constexpr double kLongStretchNs = 10e9;

// A server's requests also stray from its clock by as much as its buffer fills or drains
// (its fill after an opening, a fall behind under load): tens of milliseconds, which over
// ten seconds read as a pace off by parts in a thousand, and would bend every tone by as
// much. So the pace is trusted as far as a sound card's clock can be off (it is within 10^-4
// of its rate), unless the requests have strayed further than a buffer swings: a device on a
// clock of its own, as a driver that paces itself by sleeping, trusted within reason.
constexpr double kMostClockError = 2e-4;
constexpr double kBufferSwingNs = 100e6;
constexpr double kMostPaceError = 0.1;

}  // namespace

void PaceFit::add(double samples, double ns) {
  points_ += 1;
  const double samples_off = samples - mean_samples_;
  mean_samples_ += samples_off / points_;
  mean_ns_ += (ns - mean_ns_) / points_;
  samples_spread_ += samples_off * (samples - mean_samples_);
  joint_spread_ += samples_off * (ns - mean_ns_);
}

double PaceFit::ns_per_sample() const {
  return samples_spread_ > 0 ? joint_spread_ / samples_spread_ : 0.0;
}

BlockTimeline::BlockTimeline(double sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {}

void BlockTimeline::restart(int64_t now_ns, int64_t delay_ns) {
  started_ = true;
  first_block_ = true;
  origin_ns_ = now_ns;
  delay_ns_ = delay_ns;
  start_pace(now_ns);
}

void BlockTimeline::start_pace(int64_t now_ns) {
  pace_origin_ns_ = now_ns;
  pace_ = PaceFit{};
  own_clock_ = false;
  samples_requested_ = 0;
  samples_before_last_ = 0;
  last_request_ns_ = now_ns;
}

double BlockTimeline::period_ns(int samples) {
  const double nominal_ns = samples * 1e9 / sample_rate_hz_;
  const double stretch_ns = static_cast<double>(last_request_ns_ - pace_origin_ns_);
  if (stretch_ns < kLongStretchNs) return nominal_ns;
  // Once strayed, the device keeps its own clock for the stretch: no flipping back and
  // forth while the requests hover about the limit.
  const double stray_ns = stretch_ns - samples_before_last_ * 1e9 / sample_rate_hz_;
  own_clock_ = own_clock_ || fabs(stray_ns) > kBufferSwingNs;
  const double most_error = own_clock_ ? kMostPaceError : kMostClockError;
  return std::clamp(pace_.ns_per_sample() * samples, nominal_ns * (1 - most_error),
                    nominal_ns * (1 + most_error));
}

ClockWindow BlockTimeline::next_block(int64_t now_ns, int samples, bool at_rest) {
  const double now = static_cast<double>(now_ns - origin_ns_);
  const bool stalled = !first_block_ && at_rest && fabs(now - next_start_ns_) > kResyncErrorNs;
  block_start_ns_ = first_block_ ? now : next_start_ns_;
  first_block_ = false;
  // After a stall, this one window spans the time the device missed; a device far ahead
  // starts its windows again from now.
  if (stalled && now < block_start_ns_) block_start_ns_ = now;
  if (stalled) start_pace(now_ns);  // the stall is no part of the device's pace
  pace_.add(static_cast<double>(samples_requested_), static_cast<double>(now_ns - pace_origin_ns_));
  samples_before_last_ = samples_requested_;
  samples_requested_ += samples;
  last_request_ns_ = now_ns;
  next_start_ns_ = (stalled ? now : block_start_ns_) + period_ns(samples);
  const int64_t shift = origin_ns_ - delay_ns_;
  return {shift + llround(block_start_ns_), shift + llround(next_start_ns_)};
}

}  // namespace speaker
