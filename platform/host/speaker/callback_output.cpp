#include "platform/host/speaker/callback_output.h"

#include "platform/host/speaker/speaker_handoff.h"

namespace host_speaker {
namespace {

// The callback's own: the opening the device plays, taken from the handoff once an opening.
Opening opening;

int64_t samples_ns(int64_t samples) { return samples * 1'000'000'000 / kSampleRateHz; }

// The device starts (an opening, after a rest, after a stop): what the keeper said of it
// is taken once an opening. Returns whether this is a new opening.
bool start_output(speaker::SpeakerOutput& output, speaker::DeviceClock clock, int64_t now_ns) {
  const bool new_opening = handoff.new_opening.exchange(false);
  if (new_opening) opening = handoff.opening;
  if (new_opening || !output.opened()) output.open(samples_ns(opening.ahead_samples), clock);
  output.start(now_ns);
  return new_opening;
}

}  // namespace

bool play_block(int16_t* out, int samples, speaker::DeviceClock clock,
                std::optional<speaker::DeviceTimeReading> reading) {
  const int64_t now_ns = monotonic_now_ns();
  handoff.last_request_ns.store(now_ns, std::memory_order_relaxed);
  speaker::SpeakerOutput& output = *handoff.output;
  const bool new_opening =
      handoff.restart_timeline.exchange(false) && start_output(output, clock, now_ns);
  // Silence while signals keep it silent and before the device rests: new writes then wait
  // for the next start, which plays them whole.
  const bool held_silent =
      handoff.silenced.load(std::memory_order_relaxed) || handoff.closing.load();
  const speaker::OutputAnswer answer = output.render({now_ns, samples, reading, held_silent},
                                                     handoff.writes, handoff.quiet_samples, out);
  if (answer.may_rest && opening.may_close && !handoff.closing.exchange(true)) {
    handoff.keeper_wake.release();
  }
  return new_opening;
}

}  // namespace host_speaker
