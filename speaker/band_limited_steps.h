// Band-limited steps: a level change placed at its exact moment, to a fraction of a sample,
// with no energy above what the sample rate can carry. Each step adds a windowed-sinc step
// (read from a table, interpolated between its phases) instead of a jump between two
// samples, so a square wave's harmonics above half the sample rate do not fold back into
// the audible band, and a pulse shorter than a sample still plays with its true area.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

namespace speaker {

// The shape of one band-limited unit step, sampled finely: rises from 0 to 1 over
// 2 * kHalfWidthSamples samples, centred on the middle.
class StepTable {
 public:
  static constexpr int kHalfWidthSamples = 32;  // the kernel reaches this far each side
  static constexpr int kPhasesPerSample = 512;  // table resolution between two samples
  static constexpr int kWidthSamples = 2 * kHalfWidthSamples;

  // Builds the table for a low-pass cutoff, as a fraction of the sample rate (below 0.5).
  explicit StepTable(double cutoff_per_sample);

  // The step's value `x` samples after its start: 0 up to 0, 1 from kWidthSamples on.
  double at(double x) const;

 private:
  std::vector<float> values_;  // the step at x = i / kPhasesPerSample, i = 0 .. width * phases
};

// The one table the speaker uses, built on first use (its cutoff suits 48000 Hz and any
// rate: it is a fraction of the sample rate).
const StepTable& speaker_step_table();

// Sums band-limited steps into a stream of samples. Time is in samples of the output
// stream; the output runs kHalfWidthSamples + 1 samples behind the steps' moments (the
// kernel needs to see each step before its middle plays).
class StepSynth {
 public:
  static constexpr int kMaxBlockSamples = 512;  // the most samples one take() may ask for

  explicit StepSynth(const StepTable& table) : table_(table) {}

  // Adds a change of `delta` in level at sample time `at_sample`, which must not be before
  // the next sample to be taken (steps arrive in time order, block by block).
  void add_step(double at_sample, double delta);

  // Writes the next `count` samples (at most kMaxBlockSamples) into `out`.
  void take(float* out, int count);

  // Whether the output is steady: every step added has been fully played out.
  bool settled() const { return next_sample_ > last_touched_sample_; }

  // The index of the next sample take() writes.
  int64_t next_sample() const { return next_sample_; }

  // The level the output settles to once every step added has played out.
  double final_level() const { return final_level_; }

 private:
  static constexpr int kRingSamples = 1024;  // holds a block plus a kernel's width ahead
  static_assert(kRingSamples >= kMaxBlockSamples + StepTable::kWidthSamples + 2);

  const StepTable& table_;
  std::array<double, kRingSamples> differences_{};  // sample-to-sample changes still to play
  int64_t next_sample_ = 0;                         // index of the next sample to take
  int64_t last_touched_sample_ = -1;                // the latest sample a step reaches
  double level_ = 0.0;                              // the running sum: the current output
  double final_level_ = 0.0;                        // the sum of every step added
};

}  // namespace speaker
