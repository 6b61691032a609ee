// The speaker's sound in the device's stream: the port writes queued by the program's
// thread, each placed at the sample it is heard (WritePlacement), rendered a block at a
// time. What a sound output's callback calls, whatever tells it the time: pure, the caller
// passes the device time reading and the delay.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "speaker/port_write_queue.h"
#include "speaker/speaker_renderer.h"
#include "speaker/write_placement.h"

namespace speaker {

class StreamRenderer {
 public:
  // The most samples one render() takes.
  static constexpr int kMaxBlockSamples = StepSynth::kMaxBlockSamples;

  explicit StreamRenderer(double sample_rate_hz = kSampleRateHz)
      : renderer_(sample_rate_hz), placement_(sample_rate_hz) {}

  // Renders `block` (at most kMaxBlockSamples) into `out`: first hands the renderer every
  // queued write heard within it, each `delay_ns` after its stamp by `reading`, and tells
  // `on_placed` of each (the write, its stream sample).
  template <size_t kCapacity, typename OnPlaced>
  void render(PortWriteQueue<kCapacity>& writes, const DeviceTimeReading& reading, int64_t delay_ns,
              StreamBlock block, float* out, OnPlaced on_placed) {
    block.samples = std::min(block.samples, kMaxBlockSamples);
    // The renderer counts its own samples; the stream's may have started earlier.
    const double to_renderer = static_cast<double>(renderer_.next_sample() - block.first_sample);
    while (const StampedPortWrite* write = writes.front()) {
      const std::optional<double> at = placement_.place(write->time_ns, reading, delay_ns, block);
      if (!at) break;
      renderer_.write_port(*at + to_renderer, write->port, write->value);
      on_placed(*write, *at);
      last_write_ns_ = write->time_ns;
      writes.pop();
    }
    renderer_.render(out, block.samples);
    if (renderer_.silent() && writes.empty()) placement_.rest();
  }

  template <size_t kCapacity>
  void render(PortWriteQueue<kCapacity>& writes, const DeviceTimeReading& reading, int64_t delay_ns,
              StreamBlock block, float* out) {
    render(writes, reading, delay_ns, block, out, [](const StampedPortWrite&, double) {});
  }

  // The stamp of the latest write rendered; 0 before any.
  int64_t last_write_ns() const { return last_write_ns_; }

  const SpeakerRenderer& renderer() const { return renderer_; }
  const WritePlacement& placement() const { return placement_; }

 private:
  SpeakerRenderer renderer_;
  WritePlacement placement_;
  int64_t last_write_ns_ = 0;
};

}  // namespace speaker
