// How much of a rendered sound is aliasing: a windowed power spectrum by a radix-2 FFT.
#include <math.h>

#include <algorithm>
#include <complex>
#include <utility>

#include "tests/speaker/signal_measures.h"

namespace speaker_test {
namespace {

// Half-width of the window's main lobe, in bins: a tone's power lies within this many bins
// of its frequency.
constexpr int kMainLobeHalfWidthBins = 8;

constexpr double kLowestHeardHz = 20.0;
constexpr double kHighestHeardHz = 20000.0;
constexpr int kGuardBins = kMainLobeHalfWidthBins + 4;

// The 7-term Blackman-Harris window's cosine coefficients.
constexpr double kWindowTerms[] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                   0.06592544638803, 0.01081174209837, 0.00077658482522,
                                   0.00001388721735};

double window_at(size_t i, size_t n) {
  const double phase = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
  double value = 0.0;
  double sign = 1.0;
  for (size_t term = 0; term < std::size(kWindowTerms); ++term) {
    value += sign * kWindowTerms[term] * cos(static_cast<double>(term) * phase);
    sign = -sign;
  }
  return value;
}

void bit_reverse_order(std::vector<std::complex<double>>& data) {
  const size_t n = data.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
}

// In-place iterative Cooley-Tukey, decimation in time.
void fft(std::vector<std::complex<double>>& data) {
  bit_reverse_order(data);
  const size_t n = data.size();
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * M_PI / static_cast<double>(length);
    for (size_t start = 0; start < n; start += length) {
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> twiddle = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> odd = twiddle * data[start + k + length / 2];
        data[start + k + length / 2] = data[start + k] - odd;
        data[start + k] += odd;
      }
    }
  }
}

// |X_k|^2 for k = 0 .. n/2 of `samples` [first, first + n), n a power of two, under a 7-term
// Blackman-Harris window (side lobes below -170 dB, far under any figure measured here).
std::vector<double> power_spectrum(const std::vector<float>& samples, size_t first, size_t n) {
  std::vector<std::complex<double>> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = samples[first + i] * window_at(i, n);
  fft(data);
  std::vector<double> power(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) power[k] = std::norm(data[k]);
  return power;
}

}  // namespace

double alias_power_db(const std::vector<float>& samples, size_t first, size_t n,
                      double fundamental_hz) {
  const std::vector<double> power = power_spectrum(samples, first, n);
  const double bin_hz = speaker::kSampleRateHz / static_cast<double>(n);
  const auto near_harmonic = [&](size_t bin) {
    const double hz = static_cast<double>(bin) * bin_hz;
    const double harmonic = std::max(1.0, round(hz / fundamental_hz));
    return fabs(hz - harmonic * fundamental_hz) <= kGuardBins * bin_hz;
  };
  double fundamental = 0.0;
  const size_t centre = static_cast<size_t>(round(fundamental_hz / bin_hz));
  for (size_t bin = centre - kGuardBins; bin <= centre + kGuardBins; ++bin)
    fundamental += power[bin];
  double alias = 0.0;
  const size_t lowest = static_cast<size_t>(ceil(kLowestHeardHz / bin_hz));
  const size_t highest = static_cast<size_t>(floor(kHighestHeardHz / bin_hz));
  for (size_t bin = lowest; bin <= highest; ++bin) {
    if (!near_harmonic(bin)) alias += power[bin];
  }
  return 10.0 * log10(alias / fundamental);
}

}  // namespace speaker_test
