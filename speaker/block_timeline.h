// Which stretch of real time each block of samples plays, as the sound device asks for
// blocks. Each block covers the time from the previous block's end on, as long as the block
// lasts at the device's pace: windows follow each other without gap or overlap, and the
// sound trails real time by a steady delay. The pace is the device's (its clock is its own:
// a sound card's is off by parts in 10^5, SDL's disk driver's by a few percent), fitted
// through its requests over the whole opening, so no tone is squeezed or stretched by the
// device's bursts (a server fills its buffer with blocks asked for back to back, or asks for
// two at once), its jitter, or its buffer filling up. Only a request far from its moment (a
// stall) brings the windows back to it, and only while the speaker is at rest. Pure: the
// caller passes the clock's readings.
#pragma once

#include <stdint.h>

namespace speaker {

// A straight line through points (samples asked for, moment of the request), fitted by
// least squares as the points come: the device's pace is its slope. Kept as means and
// summed deviations, which stay exact over hours where plain sums would cancel.
class PaceFit {
 public:
  void add(double samples, double ns);
  // Clock time per sample; 0 until two points differ.
  double ns_per_sample() const;

 private:
  double points_ = 0;
  double mean_samples_ = 0;
  double mean_ns_ = 0;
  double samples_spread_ = 0;  // summed squared deviations of the samples
  double joint_spread_ = 0;    // summed products of both deviations
};

// A stretch of monotonic clock time, [begin_ns, end_ns).
struct ClockWindow {
  int64_t begin_ns;
  int64_t end_ns;
};

class BlockTimeline {
 public:
  explicit BlockTimeline(double sample_rate_hz);

  // Starts over (a device opened): the first block, asked for at `now_ns`, plays what
  // happened `delay_ns` earlier.
  void restart(int64_t now_ns, int64_t delay_ns);

  // The window of clock time a block of `samples` samples, asked for at `now_ns`, plays.
  // `at_rest`: the speaker is silent, so the windows may come back to this request.
  ClockWindow next_block(int64_t now_ns, int samples, bool at_rest = true);

  // Whether restart() has been called since construction.
  bool started() const { return started_; }

  // How far the sound trails real time.
  int64_t delay_ns() const { return delay_ns_; }

  // From the next block on, the sound trails real time by `delay_ns`: the clock time
  // between is skipped or played twice, so only for a speaker at rest.
  void set_delay(int64_t delay_ns) { delay_ns_ = delay_ns; }

 private:
  // A block's length at the device's pace over the whole opening.
  double period_ns(int samples);
  // Starts measuring the pace afresh from a request at `now_ns`.
  void start_pace(int64_t now_ns);

  double sample_rate_hz_;
  bool started_ = false;
  bool first_block_ = true;
  int64_t origin_ns_ = 0;            // the opening's first request; times below are from it
  int64_t delay_ns_ = 0;             // how far the sound trails real time
  double block_start_ns_ = 0;        // where the current block's window starts
  double next_start_ns_ = 0;         // where the next one's starts: the next request's moment
  int64_t pace_origin_ns_ = 0;       // where the stretch the pace is measured over starts
  PaceFit pace_;                     // through the requests since then
  bool own_clock_ = false;           // the device's requests have strayed past a buffer's swing
  int64_t samples_requested_ = 0;    // since then
  int64_t samples_before_last_ = 0;  // requested before the latest request
  int64_t last_request_ns_ = 0;      // the latest request's moment
};

}  // namespace speaker
