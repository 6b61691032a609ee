#include "speaker/speaker_output.h"

#include <math.h>

#include <algorithm>

namespace speaker {
namespace {

int64_t samples_ns(int64_t samples) {
  return samples * 1'000'000'000 / static_cast<int64_t>(kSampleRateHz);
}

// The renderer's samples, within -1 to 1, as the device takes them.
void store(float sample, float& out) { out = sample; }
void store(float sample, int16_t& out) {
  out = static_cast<int16_t>(lroundf(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

SpeakerOutput::SpeakerOutput(WriteWatcher watcher, void* watcher_context)
    : watcher_(watcher), watcher_context_(watcher_context) {}

void SpeakerOutput::open(int64_t ahead_ns, DeviceClock clock) {
  ahead_ns_ = ahead_ns;
  clock_ = clock;
  policy_.open(ahead_ns);
}

void SpeakerOutput::start(int64_t now_ns) {
  starting_ = true;
  previous_request_ns_ = now_ns;
  quiet_samples_ = 0;
}

template <typename Sample>
OutputAnswer SpeakerOutput::render(const OutputBlock& block, PortWrites& writes,
                                   std::atomic<int64_t>& quiet_samples, Sample* out) {
  if (block.held_silent || !begin(block, writes)) {
    std::fill_n(out, block.samples, Sample{0});
    stream_samples_ += block.samples;
    return {false};
  }
  const bool was_at_rest = stream_.renderer().silent() && writes.empty();
  const DeviceTimeReading reading = placing_reading(block, was_at_rest);
  // Before any write is taken: a thread that sees the queue empty never sees a stale count.
  if (!writes.empty()) {
    quiet_samples_ = 0;
    quiet_samples.store(0, std::memory_order_release);
  }
  render_samples(reading, writes, block.samples, out);
  stream_samples_ += block.samples;
  const bool at_rest = stream_.renderer().silent() && writes.empty();
  if (at_rest) settle(block.now_ns);
  quiet_samples_ = at_rest ? quiet_samples_ + block.samples : 0;
  quiet_samples.store(quiet_samples_, std::memory_order_release);
  return {at_rest && quiet_samples_ >= kRestAfterSamples};
}

template OutputAnswer SpeakerOutput::render(const OutputBlock&, PortWrites&, std::atomic<int64_t>&,
                                            int16_t*);
template OutputAnswer SpeakerOutput::render(const OutputBlock&, PortWrites&, std::atomic<int64_t>&,
                                            float*);

// Whether the block is placed, the start over if it is the first: through a server, once
// its reading holds (until then the server does not know when the stream plays); through
// SDL, once the device has filled its buffer. The first block's delay covers the writes
// that waited, so that no tone loses its beginning: through a server, up to when its
// reading says the block is heard; through SDL, a block after its request.
bool SpeakerOutput::begin(const OutputBlock& block, PortWrites& writes) {
  if (clock_ == DeviceClock::kReading) {
    if (block.reading) {
      last_reading_ = *block.reading;
      stream_samples_ = block.reading->sample;
    }
    if (!starting_) return true;
    if (!block.reading) return false;
  } else {
    if (!starting_) return true;
    if (!buffer_filled(block.now_ns)) return false;
  }
  starting_ = false;
  std::optional<int64_t> oldest_waiting_ns;
  if (const StampedPortWrite* oldest = writes.front()) oldest_waiting_ns = oldest->time_ns;
  std::optional<int64_t> first_heard_ns;
  if (clock_ == DeviceClock::kReading) {
    first_heard_ns = last_reading_.heard_ns + samples_ns(stream_samples_ - last_reading_.sample);
  }
  delay_ns_ = policy_.opening_ns(block.now_ns, oldest_waiting_ns, first_heard_ns);
  if (clock_ == DeviceClock::kTimeline) timeline_.restart(block.now_ns, delay_ns_);
  return true;
}

// A device fills its buffer first, asking for blocks back to back; those blocks are
// silence, and the timeline starts at the first request that comes a while after the one
// before. So the fill never squeezes the clock time of a tone, and the first tone keeps its
// length.
bool SpeakerOutput::buffer_filled(int64_t now_ns) {
  const bool spaced = now_ns - previous_request_ns_ >= ahead_ns_ / 2;
  previous_request_ns_ = now_ns;
  return spaced;
}

// The reading the block's writes are placed by: the device's latest that held, or, where
// the device tells nothing, the timeline's window heard the delay after it. Either way the
// delay policy learns how far ahead of its sound the device asked.
DeviceTimeReading SpeakerOutput::placing_reading(const OutputBlock& block, bool was_at_rest) {
  if (clock_ == DeviceClock::kTimeline) {
    const ClockWindow window = timeline_.next_block(block.now_ns, block.samples, was_at_rest);
    policy_.note_block(block.now_ns, window.end_ns, delay_ns_);
    return {stream_samples_, window.begin_ns + delay_ns_,
            static_cast<double>(window.end_ns - window.begin_ns) / block.samples};
  }
  const DeviceTimeReading& at = last_reading_;
  const int64_t end_heard_ns =
      at.heard_ns + samples_ns(stream_samples_ + block.samples - at.sample);
  policy_.note_block(block.now_ns, end_heard_ns - delay_ns_, delay_ns_);
  return at;
}

// Once the speaker has rested a while, the catch-up of a start gives way to the steady
// delay, and a delay the device has shown it needs is taken up.
void SpeakerOutput::settle(int64_t now_ns) {
  const std::optional<int64_t> settled =
      policy_.settled_ns(now_ns, stream_.last_write_ns(), delay_ns_);
  if (!settled) return;
  delay_ns_ = *settled;
  timeline_.set_delay(delay_ns_);
}

// A block of any length, in pieces the renderer takes at once.
template <typename Sample>
void SpeakerOutput::render_samples(const DeviceTimeReading& reading, PortWrites& writes,
                                   int samples, Sample* out) {
  float rendered[StreamRenderer::kMaxBlockSamples];
  const auto tell_watcher = [this](const StampedPortWrite& write, double stream_sample) {
    if (watcher_ != nullptr) {
      watcher_(watcher_context_, {write, stream_sample, stream_.placement().last_was_late()});
    }
  };
  for (int done = 0; done < samples;) {
    const int piece = std::min(samples - done, StreamRenderer::kMaxBlockSamples);
    stream_.render(writes, reading, delay_ns_, {stream_samples_ + done, piece}, rendered,
                   tell_watcher);
    for (int i = 0; i < piece; ++i) store(rendered[i], out[done + i]);
    done += piece;
  }
}

}  // namespace speaker
