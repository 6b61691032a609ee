// Which stretch of real time each block of samples plays, as the sound device asks for
// blocks. The device's clock is its own (SDL's disk driver runs a few percent fast), so the
// moments the blocks are asked for are smoothed by a delay-locked loop into an estimate of
// the device's real pace, and each block covers the time from the previous block's end to
// its own: windows follow each other without gap or overlap, and the sound trails real time
// by a steady delay. The loop bends the windows only while the speaker is at rest: while it
// sounds, each window is a block at the device's pace over the whole opening, so no tone is
// squeezed or stretched by the device's bursts (a server fills its buffer with blocks asked for
// back to back) or its jitter. Pure: the caller passes the clock's readings.
#pragma once

#include <stdint.h>

namespace speaker {

// A stretch of monotonic clock time, [begin_ns, end_ns).
struct ClockWindow {
  int64_t begin_ns;
  int64_t end_ns;
};

class BlockTimeline {
 public:
  // `bandwidth_hz` sets how fast the loop follows the device: higher follows drift sooner,
  // lower smooths jittery or bursty callbacks better.
  BlockTimeline(double sample_rate_hz, double bandwidth_hz);

  // Starts over (a device opened): the first block, asked for at `now_ns`, plays what
  // happened `delay_ns` earlier.
  void restart(int64_t now_ns, int64_t delay_ns);

  // The window of clock time a block of `samples` samples, asked for at `now_ns`, plays.
  // With `follow_device` false (the speaker sounds), the window is a block at the device's
  // pace over the whole opening, and the loop learns nothing from this request.
  ClockWindow next_block(int64_t now_ns, int samples, bool follow_device = true);

  // Whether restart() has been called since construction.
  bool started() const { return started_; }

  // How far the sound trails real time.
  int64_t delay_ns() const { return delay_ns_; }

  // From the next block on, the sound trails real time by `delay_ns`: the clock time
  // between is skipped or played twice, so only for a speaker at rest.
  void set_delay(int64_t delay_ns) { delay_ns_ = delay_ns; }

 private:
  double sample_rate_hz_;
  double bandwidth_hz_;
  bool started_ = false;
  bool first_block_ = true;
  int64_t origin_ns_ = 0;            // clock reading that the times below are relative to
  int64_t delay_ns_ = 0;             // how far the sound trails real time
  double block_start_ns_ = 0;        // the smoothed moment the current block was asked for
  double next_start_ns_ = 0;         // the predicted moment of the next request
  double period_ns_ = 0;             // the smoothed time between requests
  int64_t samples_requested_ = 0;    // since restart()
  int64_t samples_before_last_ = 0;  // requested before the latest request
  int64_t last_request_ns_ = 0;      // the latest request's moment

  // A block's length at the device's pace over the whole opening.
  double long_period_ns(int samples) const;
};

}  // namespace speaker
