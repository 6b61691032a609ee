#include "speaker/band_limited_steps.h"

#include <math.h>

namespace speaker {
namespace {

// Kaiser window shape: about 95 dB of stop-band attenuation.
constexpr double kKaiserBeta = 9.5;
// Below half the sample rate, leaving room for the kernel's transition band, so that what
// folds back lands above 20 kHz or is attenuated past hearing.
constexpr double kCutoffPerSample = 0.4625;  // 22.2 kHz at 48 kHz

// The zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// The windowed-sinc impulse at `t` samples from the kernel's centre.
double windowed_sinc(double t, double cutoff_per_sample) {
  const double half = StepTable::kHalfWidthSamples;
  const double r = t / half;
  if (r <= -1.0 || r >= 1.0) return 0.0;
  const double window = bessel_i0(kKaiserBeta * sqrt(1.0 - r * r)) / bessel_i0(kKaiserBeta);
  const double x = 2.0 * M_PI * cutoff_per_sample * t;
  const double sinc = t == 0.0 ? 1.0 : sin(x) / x;
  return 2.0 * cutoff_per_sample * sinc * window;
}

}  // namespace

// The step is the running integral of the impulse (trapezoids on the table's own grid),
// scaled so that it ends at exactly 1: a square wave's level then never drifts.
StepTable::StepTable(double cutoff_per_sample) {
  const int last = kWidthSamples * kPhasesPerSample;
  const double step = 1.0 / kPhasesPerSample;
  std::vector<double> integral(last + 1, 0.0);
  double previous = windowed_sinc(-kHalfWidthSamples, cutoff_per_sample);
  for (int i = 1; i <= last; ++i) {
    const double current = windowed_sinc(i * step - kHalfWidthSamples, cutoff_per_sample);
    integral[i] = integral[i - 1] + 0.5 * (previous + current) * step;
    previous = current;
  }
  values_.resize(last + 1);
  for (int i = 0; i <= last; ++i) values_[i] = static_cast<float>(integral[i] / integral[last]);
  values_[last] = 1.0f;
}

double StepTable::at(double x) const {
  if (x <= 0.0) return 0.0;
  if (x >= kWidthSamples) return 1.0;
  const double position = x * kPhasesPerSample;
  const int index = static_cast<int>(position);
  const double fraction = position - index;
  return values_[index] + fraction * (values_[index + 1] - values_[index]);
}

const StepTable& speaker_step_table() {
  static const StepTable table(kCutoffPerSample);
  return table;
}

// Sample m then holds delta * step(m - at_sample); only the changes from one sample to the
// next are stored, over the samples the step spans, and take() sums them back up.
void StepSynth::add_step(double at_sample, double delta) {
  const int64_t first = static_cast<int64_t>(floor(at_sample));
  const double fraction = at_sample - static_cast<double>(first);
  double before = 0.0;
  for (int k = 1; k <= StepTable::kWidthSamples + 1; ++k) {
    const double after = table_.at(k - fraction);
    differences_[(first + k) & (kRingSamples - 1)] += delta * (after - before);
    before = after;
  }
  const int64_t last = first + StepTable::kWidthSamples + 1;
  if (last > last_touched_sample_) last_touched_sample_ = last;
  final_level_ += delta;
}

void StepSynth::take(float* out, int count) {
  for (int i = 0; i < count; ++i) {
    double& difference = differences_[next_sample_ & (kRingSamples - 1)];
    level_ += difference;
    difference = 0.0;
    out[i] = static_cast<float>(level_);
    ++next_sample_;
  }
  // Once every step has played out, the sum is exactly their total: no rounding drifts on.
  if (settled()) level_ = final_level_;
}

}  // namespace speaker
