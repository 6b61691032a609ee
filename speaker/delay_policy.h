// How far the sound trails the port writes, for an output whose device asks for blocks and
// renders each whole at its request. A block can only hold the writes made before it was
// asked for, so the delay is at least a block and a margin (SDL's thread wakes a little
// early or late; a server may ask for two blocks at once). It grows, while the speaker
// rests, to what the device's requests have shown they need, within reason; an opening
// starts further behind when writes have waited for the device, so that no tone loses its
// beginning. Changes happen only at a rest long enough to be between passes, so a change
// skips or repeats only silence, never the moment between two tones. Pure: the caller
// passes every reading of the clock.
#pragma once

#include <stdint.h>

#include <optional>

namespace speaker {

class DelayPolicy {
 public:
  static constexpr int64_t kMarginNs = 2'000'000;            // beyond a block
  static constexpr int64_t kMostNs = 60'000'000;             // requests earlier play late
  static constexpr int64_t kLongestCatchUpNs = 250'000'000;  // writes older at an opening too
  static constexpr int64_t kStepNs = 500'000;                // smaller changes are left be
  // No port written for this long (0.15 s): the speaker rests between passes, not in a
  // moment between two tones of a pass, however slow the program.
  static constexpr int64_t kSettleAfterNs = 150'000'000;

  // A device opened with blocks lasting `block_ns`: what earlier openings needed is
  // forgotten.
  void open(int64_t block_ns);

  // A block and the margin: the least delay for this device.
  int64_t least_ns() const { return block_ns_ + kMarginNs; }

  // The delay the device has shown it needs: the most a block has needed, and the margin,
  // within reason; never below the least.
  int64_t steady_ns() const;

  // The delay of an opening's first block, asked for at `now_ns`: the steady delay, or more
  // when a write stamped `oldest_waiting_ns` has waited for the device, so that it is heard
  // from the block's first sample on: at `first_heard_ns` where the device's reading says
  // so, or else a block after the request.
  int64_t opening_ns(int64_t now_ns, std::optional<int64_t> oldest_waiting_ns,
                     std::optional<int64_t> first_heard_ns = std::nullopt) const;

  // A block asked for at `now_ns` plays a window of clock time ending at `window_end_ns`,
  // `delay_ns` behind: the delay that would have ended it at its request is needed. Kept
  // up all the time: a device that asks for three blocks at once only now and then would
  // otherwise play a write a block late each time.
  void note_block(int64_t now_ns, int64_t window_end_ns, int64_t delay_ns);

  // For a speaker at rest with nothing waiting: the delay to change to, if the last write
  // was long enough ago and the steady delay differs enough from `current_ns`.
  std::optional<int64_t> settled_ns(int64_t now_ns, int64_t last_write_ns,
                                    int64_t current_ns) const;

 private:
  int64_t block_ns_ = 0;
  int64_t needed_ns_ = 0;  // the most a block of this opening needed
};

}  // namespace speaker
