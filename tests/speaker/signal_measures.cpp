#include "tests/speaker/signal_measures.h"

#include <math.h>

#include <algorithm>
#include <complex>

namespace speaker_test {
namespace {

constexpr size_t kFftSize = 65536;
constexpr double kWindowBeta = 20.0;
constexpr int kHarmonicHalfWidthBins = 24;  // well past the window's main lobe (about 7 bins)

double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 80; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

void fft_in_place(std::vector<std::complex<double>>& data) {
  const size_t n = data.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> unit = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
    for (size_t start = 0; start < n; start += length) {
      std::complex<double> twiddle = 1.0;
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> even = data[start + k];
        const std::complex<double> odd = data[start + k + length / 2] * twiddle;
        data[start + k] = even + odd;
        data[start + k + length / 2] = even - odd;
        twiddle *= unit;
      }
    }
  }
}

std::vector<double> windowed_power_spectrum(const std::vector<float>& samples, size_t first) {
  std::vector<std::complex<double>> data(kFftSize);
  const double denominator = bessel_i0(kWindowBeta);
  for (size_t i = 0; i < kFftSize; ++i) {
    const double r = 2.0 * static_cast<double>(i) / (kFftSize - 1) - 1.0;
    const double window = bessel_i0(kWindowBeta * sqrt(std::max(0.0, 1.0 - r * r))) / denominator;
    data[i] = samples.at(first + i) * window;
  }
  fft_in_place(data);
  std::vector<double> power(kFftSize / 2);
  for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(data[k]);
  return power;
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
  return (crossings - 1) * kSampleRateHz / (last_crossing - first_crossing);
}

double alias_power_db(const std::vector<float>& samples, size_t first, double fundamental_hz) {
  const std::vector<double> power = windowed_power_spectrum(samples, first);
  const double hz_per_bin = kSampleRateHz / kFftSize;
  std::vector<bool> harmonic(power.size(), false);
  for (double f = fundamental_hz; f < kSampleRateHz / 2; f += fundamental_hz) {
    const long centre = lround(f / hz_per_bin);
    for (long k = centre - kHarmonicHalfWidthBins; k <= centre + kHarmonicHalfWidthBins; ++k) {
      if (k >= 0 && k < static_cast<long>(power.size())) harmonic[k] = true;
    }
  }
  double fundamental_power = 0.0;
  const long centre = lround(fundamental_hz / hz_per_bin);
  for (long k = centre - kHarmonicHalfWidthBins; k <= centre + kHarmonicHalfWidthBins; ++k) {
    fundamental_power += power[k];
  }
  double alias = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double f = k * hz_per_bin;
    if (f >= 20.0 && f <= 20000.0 && !harmonic[k]) alias += power[k];
  }
  return 10.0 * log10(alias / fundamental_power);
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
    run = fabsf(samples[i]) < level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

size_t audible_samples(const std::vector<float>& samples, size_t first, size_t last) {
  size_t count = 0;
  for (size_t i = first; i < last; ++i) {
    if (lroundf(samples[i] * 32767.0f) != 0) ++count;
  }
  return count;
}

}  // namespace speaker_test
