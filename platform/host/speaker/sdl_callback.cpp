// SDL never says when a sample will be heard, so this callback works the device time
// reading out for itself: the block timeline fits the device's pace through its requests,
// and the delay policy says how far behind the port writes the sound may trail. Everything
// in CallbackSide is the callback's own; what it shares is in the handoff.
#include "platform/host/speaker/sdl_callback.h"

#include <string.h>

#include <algorithm>

#include "platform/host/speaker/callback_output.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "platform/host/speaker/thread_priority.h"
#include "speaker/block_timeline.h"
#include "speaker/delay_policy.h"
#include "speaker/write_placement.h"

namespace host_speaker {
namespace {

struct CallbackSide {
  Opening opening;  // this opening's, taken from the handoff at its first block
  speaker::BlockTimeline timeline{kSampleRateHz};
  speaker::DelayPolicy delay;
  bool starting = false;  // the device is filling its buffer: no timeline yet
  int64_t previous_request_ns = 0;
  int64_t stream_samples = 0;  // the device's stream so far: the next block's first sample
};
CallbackSide callback;

int64_t device_block_ns() {
  return static_cast<int64_t>(callback.opening.block_samples) * 1'000'000'000 / kSampleRateHz;
}

// The first block after an opening trails real time by the steady delay, or by more when
// writes have waited for the device to open, so that no tone loses its beginning.
void start_timeline(int64_t now_ns) {
  std::optional<int64_t> oldest_waiting_ns;
  if (const StampedPortWrite* oldest = handoff.writes.front()) oldest_waiting_ns = oldest->time_ns;
  callback.timeline.restart(now_ns, callback.delay.opening_ns(now_ns, oldest_waiting_ns));
}

// A device fills its buffer first, asking for blocks back to back; those blocks are silence,
// and the timeline starts at the first request that comes a while after the one before. So
// the fill never squeezes the clock time of a tone, and the first tone keeps its length.
bool buffer_filled(int64_t now_ns) {
  const bool spaced = now_ns - callback.previous_request_ns >= device_block_ns() / 2;
  callback.previous_request_ns = now_ns;
  return spaced;
}

// The block's window of clock time, from the timeline, is heard the delay after it.
speaker::DeviceTimeReading guessed_reading(speaker::ClockWindow window, int samples) {
  return {callback.stream_samples, window.begin_ns + callback.timeline.delay_ns(),
          static_cast<double>(window.end_ns - window.begin_ns) / samples};
}

// A block the device asks for while the callback's thread waits behind a busy desktop's
// other work is played late or not at all. SDL raises its own audio thread where the system
// lets it, but some drivers call back on the server library's thread, left at normal
// priority (PipeWire's: with every core busy it lost whole cycles). So the callback's thread
// is put ahead (thread_priority.h). It renders one block a call and sleeps between calls.
// Once an opening, as each opening calls back on a new thread. (Raising the keeper instead,
// so that every thread it starts inherits the niceness, made PipeWire's pulse layer drop
// single blocks now and then, idle.)
void put_callback_thread_ahead() { speaker::put_this_thread_ahead(); }

// An opening's first block (or the first after a stop): what the keeper said of the
// device, taken once an opening.
void begin_opening(int64_t now_ns) {
  if (handoff.new_opening.exchange(false)) {
    callback.opening = handoff.opening;
    callback.delay.open(device_block_ns());
    put_callback_thread_ahead();
  }
  callback.starting = true;
  callback.previous_request_ns = now_ns;
}

// Whether this block is silence without a timeline: signals, a device about to close (new
// writes then wait for the next opening, which plays them whole), or a buffer filling.
bool block_stays_silent(int64_t now_ns) {
  if (handoff.silenced.load(std::memory_order_relaxed) || handoff.closing.load()) return true;
  if (handoff.restart_timeline.exchange(false)) {
    begin_opening(now_ns);
    return true;
  }
  if (!callback.starting) return false;
  if (!buffer_filled(now_ns)) return true;
  callback.starting = false;
  start_timeline(now_ns);
  return false;
}

}  // namespace

void fill_block(void*, Uint8* stream, int length_bytes) {
  const int samples = length_bytes / static_cast<int>(sizeof(int16_t));
  const int64_t now_ns = monotonic_now_ns();
  handoff.last_request_ns.store(now_ns, std::memory_order_relaxed);
  if (block_stays_silent(now_ns)) {
    memset(stream, 0, static_cast<size_t>(length_bytes));
    callback.stream_samples += samples;
    return;
  }
  const bool was_at_rest = handoff.stream->renderer().silent() && handoff.writes.empty();
  const speaker::ClockWindow window = callback.timeline.next_block(now_ns, samples, was_at_rest);
  callback.delay.note_block(now_ns, window.end_ns, callback.timeline.delay_ns());
  if (!handoff.writes.empty()) note_quiet(false, 0, callback.opening.may_close);
  render_block(reinterpret_cast<int16_t*>(stream), guessed_reading(window, samples),
               callback.timeline.delay_ns(), callback.stream_samples, samples);
  callback.stream_samples += samples;
  const bool at_rest = handoff.stream->renderer().silent() && handoff.writes.empty();
  if (at_rest) {
    // Once the speaker has rested a while, the catch-up of an opening gives way to the
    // steady delay, and a delay the device has shown it needs is taken up.
    const std::optional<int64_t> settled = callback.delay.settled_ns(
        now_ns, handoff.stream->last_write_ns(), callback.timeline.delay_ns());
    if (settled) callback.timeline.set_delay(*settled);
  }
  note_quiet(at_rest, samples, callback.opening.may_close);
}

}  // namespace host_speaker
