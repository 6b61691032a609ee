// How much of a rendered sound is aliasing: a windowed power spectrum by a radix-2 FFT of our
// own, so the figures depend on nothing but this file's arithmetic. The speaker's tests and
// its benchmarks measure with this one measure.
#pragma once

#include <stddef.h>

#include <vector>

namespace bench {

// Half-width of the window's main lobe, in bins: a tone's power lies within this many bins
// of its frequency.
constexpr int kMainLobeHalfWidthBins = 8;

// |X_k|^2 for k = 0 .. n/2 of `samples` [first, first + n), n a power of two, under a 7-term
// Blackman-Harris window (side lobes below -170 dB, far under any figure measured here).
std::vector<double> power_spectrum(const std::vector<float>& samples, size_t first, size_t n);

// Power in 20 Hz - 20 kHz away from every harmonic of `fundamental_hz`, against the
// fundamental's, in dB, over the 48 kHz `samples` [first, first + n), n a power of two.
double alias_power_db(const std::vector<float>& samples, size_t first, size_t n,
                      double fundamental_hz);

}  // namespace bench
