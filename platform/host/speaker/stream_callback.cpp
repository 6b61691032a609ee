// The server says when each block's first sample will be heard, so the writes are placed by
// that reading and nothing is fitted or guessed; the delay policy says how far behind the
// port writes the sound trails: the most the stream keeps buffered ahead, and the margin.
// Everything in CallbackSide is the callback's own; what it shares is in the handoff.
#include "platform/host/speaker/stream_callback.h"

#include <string.h>

#include "platform/host/speaker/callback_output.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "speaker/delay_policy.h"

namespace host_speaker {
namespace {

struct CallbackSide {
  speaker::DelayPolicy delay;
  int64_t delay_ns = 0;
  bool starting = true;                     // the stream starts: no reading that holds yet
  speaker::DeviceTimeReading last_reading;  // the latest that held
  int64_t stream_samples = 0;               // the stream so far: the next block's first sample
};
CallbackSide callback;

int64_t samples_ns(int64_t samples) { return samples * 1'000'000'000 / kSampleRateHz; }

// The stream starts (an opening, after a rest, after a stop): what the keeper said of the
// stream is taken once a connection; the timeline waits for a reading that holds.
void begin_start() {
  if (handoff.new_opening.exchange(false)) {
    callback.delay.open(samples_ns(handoff.opening.block_samples));
  }
  callback.starting = true;
}

}  // namespace

void fill_stream_block(void*, int16_t* out, int samples,
                       std::optional<speaker::DeviceTimeReading> reading) {
  const int64_t now_ns = monotonic_now_ns();
  handoff.last_request_ns.store(now_ns, std::memory_order_relaxed);
  if (handoff.restart_timeline.exchange(false)) begin_start();
  // Silence while signals keep it silent, before the stream pauses, and until the server
  // knows when the stream plays: the writes wait, and the first plays whole.
  if (handoff.silenced.load(std::memory_order_relaxed) || handoff.closing.load() ||
      (callback.starting && !reading)) {
    memset(out, 0, static_cast<size_t>(samples) * sizeof(int16_t));
    callback.stream_samples += samples;
    return;
  }
  // Between readings that hold, the last one goes on at the nominal rate.
  if (reading) {
    callback.last_reading = *reading;
    callback.stream_samples = reading->sample;
  }
  if (callback.starting) {
    callback.starting = false;
    std::optional<int64_t> oldest_waiting_ns;
    if (const StampedPortWrite* oldest = handoff.writes.front()) {
      oldest_waiting_ns = oldest->time_ns;
    }
    callback.delay_ns = callback.delay.opening_ns(now_ns, oldest_waiting_ns);
  }
  const speaker::DeviceTimeReading& at = callback.last_reading;
  const int64_t end_heard_ns =
      at.heard_ns + samples_ns(callback.stream_samples + samples - at.sample);
  callback.delay.note_block(now_ns, end_heard_ns - callback.delay_ns, callback.delay_ns);
  if (!handoff.writes.empty()) note_quiet(false, 0, true);
  render_block(out, at, callback.delay_ns, callback.stream_samples, samples);
  callback.stream_samples += samples;
  const bool at_rest = handoff.stream->renderer().silent() && handoff.writes.empty();
  if (at_rest) {
    // Once the speaker has rested a while, the catch-up of a start gives way to the steady
    // delay, and a delay the stream has shown it needs is taken up.
    const std::optional<int64_t> settled =
        callback.delay.settled_ns(now_ns, handoff.stream->last_write_ns(), callback.delay_ns);
    if (settled) callback.delay_ns = *settled;
  }
  note_quiet(at_rest, samples, true);
}

}  // namespace host_speaker
