#include "platform/host/speaker/block_timeline.h"

#include <math.h>

#include <algorithm>

namespace speaker {
namespace {

// A request this far from its prediction (a stall, or a device that paused itself) is not
// jitter: the loop starts again from the request instead of bending toward it.
constexpr double kResyncErrorNs = 100e6;

// The device's pace over a long stretch: the requests' bursts and jitter average out, and a
// real device's clock is steady. Trusted once the stretch is long enough, and within reason.
constexpr double kLongStretchNs = 10e9;
constexpr double kMostPaceError = 0.005;

}  // namespace

BlockTimeline::BlockTimeline(double sample_rate_hz, double bandwidth_hz)
    : sample_rate_hz_(sample_rate_hz), bandwidth_hz_(bandwidth_hz) {}

void BlockTimeline::restart(int64_t now_ns, int64_t delay_ns) {
  started_ = true;
  first_block_ = true;
  origin_ns_ = now_ns;
  delay_ns_ = delay_ns;
  samples_requested_ = 0;
  samples_before_last_ = 0;
  last_request_ns_ = now_ns;
}

double BlockTimeline::long_period_ns(int samples) const {
  const double nominal_ns = samples * 1e9 / sample_rate_hz_;
  const double stretch_ns = static_cast<double>(last_request_ns_ - origin_ns_);
  if (stretch_ns < kLongStretchNs || samples_before_last_ == 0) return nominal_ns;
  const double measured_ns = stretch_ns / static_cast<double>(samples_before_last_) * samples;
  return std::clamp(measured_ns, nominal_ns * (1 - kMostPaceError),
                    nominal_ns * (1 + kMostPaceError));
}

// A second-order delay-locked loop: the prediction error corrects both the next moment
// (proportionally) and the period (integrally), critically damped.
ClockWindow BlockTimeline::next_block(int64_t now_ns, int samples, bool follow_device) {
  const double nominal_period_ns = samples * 1e9 / sample_rate_hz_;
  const double now = static_cast<double>(now_ns - origin_ns_);
  if (first_block_) {
    first_block_ = false;
    period_ns_ = nominal_period_ns;
    block_start_ns_ = now;
    next_start_ns_ = now + period_ns_;
  } else if (!follow_device) {
    // The pace over the whole opening: the loop's estimate swings with the requests it has
    // seen at rest (a server's bursts), which would squeeze or stretch a tone.
    block_start_ns_ = next_start_ns_;
    next_start_ns_ += long_period_ns(samples);
  } else {
    const double error = now - next_start_ns_;
    block_start_ns_ = next_start_ns_;
    if (fabs(error) > kResyncErrorNs) {
      period_ns_ = nominal_period_ns;
      next_start_ns_ = now + period_ns_;
    } else {
      const double omega = 2.0 * M_PI * bandwidth_hz_ * nominal_period_ns * 1e-9;
      next_start_ns_ += sqrt(2.0) * omega * error + period_ns_;
      period_ns_ += omega * omega * error;
    }
    if (next_start_ns_ <= block_start_ns_) next_start_ns_ = block_start_ns_ + 1.0;
  }
  samples_before_last_ = samples_requested_;
  samples_requested_ += samples;
  last_request_ns_ = now_ns;
  const int64_t shift = origin_ns_ - delay_ns_;
  return {shift + llround(block_start_ns_), shift + llround(next_start_ns_)};
}

}  // namespace speaker
