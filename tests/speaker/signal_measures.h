// Measurements of rendered sound, for the speaker's tests.
#pragma once

#include <stddef.h>

#include <vector>

#include "platform/host/speaker/speaker_renderer.h"

namespace speaker_test {

using speaker::kSampleRateHz;

// The frequency of a periodic signal from its rising zero crossings (with hysteresis, placed
// between samples by linear interpolation), over samples [first, last). 0 if under 2 cycles.
double zero_crossing_frequency_hz(const std::vector<float>& samples, size_t first, size_t last);

// The sum of the samples in [first, last): a pulse's area, in sample units.
double area(const std::vector<float>& samples, size_t first, size_t last);

// The longest run of consecutive samples in [first, last) whose magnitude is below `level`.
size_t longest_quiet_run(const std::vector<float>& samples, size_t first, size_t last, float level);

// Samples in [first, last) that a 16-bit output would not play as 0.
size_t audible_samples(const std::vector<float>& samples, size_t first, size_t last);

// Seconds to samples at 48 kHz.
constexpr size_t at_seconds(double seconds) { return static_cast<size_t>(seconds * kSampleRateHz); }

}  // namespace speaker_test
