// Measures of rendered sound, for the speaker's tests and its benchmarks: one home for how
// pitch, pulse area, gaps, audibility and aliasing are taken.
#pragma once

#include <stddef.h>

#include <vector>

#include "speaker/speaker_renderer.h"

namespace speaker_test {

using speaker::kSampleRateHz;

// The frequency of a periodic signal from its rising zero crossings (with hysteresis, placed
// between samples by linear interpolation), over samples [first, last). 0 if under 2 cycles.
double zero_crossing_frequency_hz(const std::vector<float>& samples, size_t first, size_t last);

// The frequency of a clean periodic signal from a least-squares line through the moments of
// every rising zero crossing from `first` on (no hysteresis): the finest figure for a tone
// rendered offline, where nothing but the tone crosses zero.
double fitted_frequency_hz(const std::vector<float>& samples, size_t first);

// The sum of the samples in [first, last): a pulse's area, in sample units.
double area(const std::vector<float>& samples, size_t first, size_t last);

// The longest run of consecutive samples in [first, last) whose magnitude is below `level`.
size_t longest_quiet_run(const std::vector<float>& samples, size_t first, size_t last, float level);

// Samples in [first, last) that a 16-bit output would not play as 0.
size_t audible_samples(const std::vector<float>& samples, size_t first, size_t last);

// Power in 20 Hz - 20 kHz away from every harmonic of `fundamental_hz`, against the
// fundamental's, in dB, over the 48 kHz `samples` [first, first + n), n a power of two. A
// windowed power spectrum by a radix-2 FFT of our own (spectrum.cpp), so the figures depend
// on nothing but its arithmetic.
double alias_power_db(const std::vector<float>& samples, size_t first, size_t n,
                      double fundamental_hz);

// Seconds to samples at 48 kHz.
constexpr size_t at_seconds(double seconds) { return static_cast<size_t>(seconds * kSampleRateHz); }

}  // namespace speaker_test
