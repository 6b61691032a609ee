// Where in the device's stream each stamped port write is heard. A device that can tell
// when its samples are heard (a sound server's timing, the browser's output timestamp)
// gives a device time reading; one that cannot has a reading worked out for it (the block
// timeline's pace fit). Either way the placement is the same: a write stamped at moment t
// is heard at t + delay, at the sample of the stream the reading puts there, to a fraction
// of a sample. Pure: the caller passes every reading of a clock.
#pragma once

#include <stdint.h>

#include <optional>

namespace speaker {

// What the device says of its clock: sample `sample` of its stream (counted from the
// opening) is heard at `heard_ns` on CLOCK_MONOTONIC, and the samples follow each other
// `ns_per_sample` apart; 0 when the device does not know its pace, which is then the
// nominal rate.
struct DeviceTimeReading {
  int64_t sample = 0;
  int64_t heard_ns = 0;
  double ns_per_sample = 0;
};

// The samples of the stream about to be rendered: [first_sample, first_sample + samples).
struct StreamBlock {
  int64_t first_sample;
  int samples;
};

// The sample of the stream heard at `moment_ns`, by the reading, fractional.
double sample_heard_at(const DeviceTimeReading& reading, int64_t moment_ns, double sample_rate_hz);

// Places the writes of one opening of a device, in time order, block by block. A write
// whose moment has been rendered already (it came in after its moment: the device was
// still opening, or the program's thread or the device stalled) plays at the block's
// first sample, and every write after it as late again: each tone keeps its length, and
// the sound trails by more until the speaker rests, when the writes are on time again.
class WritePlacement {
 public:
  explicit WritePlacement(double sample_rate_hz) : sample_rate_hz_(sample_rate_hz) {}

  // The stream sample at which a write stamped at `stamp_ns` is heard, `delay_ns` later
  // (catch-up included), if that falls before the end of `block`; nullopt when it belongs
  // to a later block (the write then waits). Never before the block's first sample.
  std::optional<double> place(int64_t stamp_ns, const DeviceTimeReading& reading, int64_t delay_ns,
                              StreamBlock block);

  // The speaker is at rest and no write waits: the next writes are on time again.
  void rest() { catch_up_samples_ = 0; }

  // How much later than on time the writes play now, in samples.
  double catch_up_samples() const { return catch_up_samples_; }

  // Whether the last write placed came after its moment.
  bool last_was_late() const { return last_was_late_; }

  // Writes placed late since construction.
  int64_t late_writes() const { return late_writes_; }

 private:
  double sample_rate_hz_;
  double catch_up_samples_ = 0;
  bool last_was_late_ = false;
  int64_t late_writes_ = 0;
};

}  // namespace speaker
