/*
 * Each measure is a single pass over the samples that keeps nothing between calls. The two pitch
 * measures time rising zero crossings to a fraction of a sample and turn their spacing into hertz,
 * one from the outermost crossings and one from all of them; the others add up, count or find
 * runs. Ranges are half-open and not checked against the vector's size, so the caller must keep
 * them inside it.
 */
#include "tests/speaker/signal_measures.h"

#include <math.h>

#include <algorithm>

namespace speaker_test {
namespace {

// Rising zero crossings from `first` on, placed between samples by linear interpolation.
std::vector<double> rising_crossings(const std::vector<float>& samples, size_t first) {
  std::vector<double> crossings;
  for (size_t i = first + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      // Going from -0.2 to 0.6 gives -0.2 / -0.8, a quarter of a sample after i - 1. The divisor
      // is below zero here, never zero.
      crossings.push_back(static_cast<double>(i - 1) +
                          samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]));
    }
  }
  return crossings;
}

}  // namespace

double zero_crossing_frequency_hz(const std::vector<float>& samples, size_t first, size_t last) {
  float peak = 0.0f;
  for (size_t i = first; i < last; ++i) peak = std::max(peak, fabsf(samples[i]));
  const float hysteresis = 0.25f * peak;
  bool armed = false;
  double first_crossing = -1.0;
  double last_crossing = -1.0;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    // A crossing counts only after a dip below a quarter of the peak, so ripple around zero cannot
    // add cycles.
    if (samples[i] < -hysteresis) armed = true;
    if (armed && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (crossings == 0) first_crossing = at;
      last_crossing = at;
      ++crossings;
      armed = false;
    }
  }
  if (crossings < 3) return 0.0;
  // Crossings at 100, 200 and 300 span two periods: 2 * 48000 / 200 = 480 Hz.
  return (crossings - 1) * kSampleRateHz / (last_crossing - first_crossing);
}

double fitted_frequency_hz(const std::vector<float>& samples, size_t first) {
  const std::vector<double> crossings = rising_crossings(samples, first);
  const double n = static_cast<double>(crossings.size());
  double sum_i = 0.0, sum_t = 0.0, sum_ii = 0.0, sum_it = 0.0;
  for (size_t i = 0; i < crossings.size(); ++i) {
    const double index = static_cast<double>(i);
    sum_i += index;
    sum_t += crossings[i];
    sum_ii += index * index;
    sum_it += index * crossings[i];
  }
  // The slope of crossing time against crossing number is the period. It takes two crossings or
  // more; with fewer the divisor is zero.
  const double period_samples = (n * sum_it - sum_i * sum_t) / (n * sum_ii - sum_i * sum_i);
  return kSampleRateHz / period_samples;
}

double area(const std::vector<float>& samples, size_t first, size_t last) {
  double sum = 0.0;
  for (size_t i = first; i < last; ++i) sum += samples[i];
  return sum;
}

size_t longest_quiet_run(const std::vector<float>& samples, size_t first, size_t last,
                         float level) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = first; i < last; ++i) {
    // A sample exactly at the level ends the run.
    run = fabsf(samples[i]) < level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

size_t audible_samples(const std::vector<float>& samples, size_t first, size_t last) {
  size_t count = 0;
  for (size_t i = first; i < last; ++i) {
    // Anything under half a 16-bit step, about 0.000015, rounds to 0.
    if (lroundf(samples[i] * 32767.0f) != 0) ++count;
  }
  return count;
}

}  // namespace speaker_test
