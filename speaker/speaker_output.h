// One block of the emulated speaker's sound, whatever device asks for it: a server's own
// stream, SDL2, the page's audio worklet. The device asks for a block at a moment, with or
// without a reading of when it is heard; the output takes from the port-write queue the
// writes heard within it, renders them, counts the silence, and answers whether the device
// may rest. It owns the renderer, the delay policy and the state of a start (the writes
// wait until the block can be placed: a reading that holds, or a buffer filled), a settle
// (the delay changes only at a long rest) and the quiet. Pure: the caller passes every
// reading of a clock, so it is tested on simulated devices.
#pragma once

#include <stdint.h>

#include <atomic>
#include <optional>

#include "speaker/block_timeline.h"
#include "speaker/delay_policy.h"
#include "speaker/port_write_queue.h"
#include "speaker/stream_renderer.h"
#include "speaker/write_placement.h"

namespace speaker {

// The queue from the program's thread to the output: room for the writes of 200 tones.
using PortWrites = PortWriteQueue<1024>;

// How the device says when its samples are heard.
enum class DeviceClock {
  kReading,   // with (most of) its blocks: a server's stream, the page's clock anchor
  kTimeline,  // never: the block timeline fits the device's pace through its requests (SDL2)
};

// A block the device asks for.
struct OutputBlock {
  int64_t now_ns;  // when it asks, on the clock that stamps the port writes
  int samples;
  // When the block's first sample is heard (DeviceClock::kReading); none when the device
  // cannot tell for this block. Between readings, the last one goes on at the nominal rate.
  std::optional<DeviceTimeReading> reading;
  // Silence whatever the ports say, and no write taken: signals keep the speaker silent,
  // or the device is about to rest (the writes then wait for its next start).
  bool held_silent = false;
};

// What the output says of a block once rendered.
struct OutputAnswer {
  // The speaker has been silent, with no write waiting, for a second: the device may pause
  // or close.
  bool may_rest;
};

// A write taken, where it was placed: for a watcher (the page's recording).
struct PlacedWrite {
  StampedPortWrite write;
  double stream_sample;  // fractional, in the device's stream
  bool late;             // it came after its moment, and plays at the block's first sample
};
using WriteWatcher = void (*)(void* context, const PlacedWrite& placed);

class SpeakerOutput {
 public:
  // Silent this long, the device may rest (a second).
  static constexpr int64_t kRestAfterSamples = static_cast<int64_t>(kSampleRateHz);

  // A watcher, if any, is told of every write taken.
  explicit SpeakerOutput(WriteWatcher watcher = nullptr, void* watcher_context = nullptr);

  // A device opened: it asks for its samples up to `ahead_ns` before they are heard (SDL's
  // block, a server stream's buffer, the page's audio thread's lead), and tells the time by
  // `clock`. What earlier openings needed is forgotten.
  void open(int64_t ahead_ns, DeviceClock clock);
  bool opened() const { return ahead_ns_ > 0; }

  // The device starts playing (opened, or again after a rest or a stop): the writes wait
  // for the first block that can be placed, and that block's delay covers the writes that
  // waited, so the first tone plays whole.
  void start(int64_t now_ns);

  // Renders `block` into `out` (block.samples of them, int16_t or float) from `writes`,
  // and keeps `quiet_samples` (how long the output has been silent) up to date for the
  // threads that wait for the sound to end: it is 0 before any write is taken.
  template <typename Sample>
  OutputAnswer render(const OutputBlock& block, PortWrites& writes,
                      std::atomic<int64_t>& quiet_samples, Sample* out);

  // How far the sound trails the port writes now.
  int64_t delay_ns() const { return delay_ns_; }
  const StreamRenderer& stream() const { return stream_; }

 private:
  bool begin(const OutputBlock& block, PortWrites& writes);
  bool buffer_filled(int64_t now_ns);
  DeviceTimeReading placing_reading(const OutputBlock& block, bool was_at_rest);
  void settle(int64_t now_ns);
  template <typename Sample>
  void render_samples(const DeviceTimeReading& reading, PortWrites& writes, int samples,
                      Sample* out);

  StreamRenderer stream_;
  DelayPolicy policy_;
  BlockTimeline timeline_{kSampleRateHz};
  DeviceClock clock_ = DeviceClock::kReading;
  int64_t ahead_ns_ = 0;
  int64_t delay_ns_ = 0;
  bool starting_ = true;             // no block placed since the start
  int64_t previous_request_ns_ = 0;  // a timeline's start: the request before
  DeviceTimeReading last_reading_;   // the latest that held
  int64_t stream_samples_ = 0;       // the next block's first sample
  int64_t quiet_samples_ = 0;        // the output's own count
  WriteWatcher watcher_;
  void* watcher_context_;
};

}  // namespace speaker
