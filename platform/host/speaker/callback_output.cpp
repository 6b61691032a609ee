/*
 * Renders the handoff's shared stream and write queue into 16-bit samples, and turns a long enough
 * silence into one wake of the keeper through a counter, a flag and a semaphore.
 */
#include "platform/host/speaker/callback_output.h"

#include <algorithm>
#include <cmath>

#include "platform/host/speaker/speaker_handoff.h"

namespace host_speaker {
namespace {

constexpr int64_t kIdleSamples = kSampleRateHz;  // silent this long (1 s): rest the device

// Clamping before scaling keeps the cast in range: 1.5 gives 32767, and -1.0 gives -32767.
int16_t to_s16(float sample) {
  return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

void render_block(int16_t* out, const speaker::DeviceTimeReading& reading, int64_t delay_ns,
                  int64_t first_sample, int samples) {
  float rendered[speaker::StreamRenderer::kMaxBlockSamples];
  for (int done = 0; done < samples;) {
    const int chunk = std::min(samples - done, speaker::StreamRenderer::kMaxBlockSamples);
    handoff.stream->render(handoff.writes, reading, delay_ns, {first_sample + done, chunk},
                           rendered);
    for (int i = 0; i < chunk; ++i) out[done + i] = to_s16(rendered[i]);
    done += chunk;
  }
}

void note_quiet(bool quiet, int samples, bool may_close) {
  if (!quiet) {
    handoff.quiet_samples.store(0, std::memory_order_release);
    return;
  }
  const int64_t quiet_samples = handoff.quiet_samples.load(std::memory_order_relaxed) + samples;
  handoff.quiet_samples.store(quiet_samples, std::memory_order_release);
  // The exchange comes last, so closing is set only when both tests pass; its old value keeps
  // later quiet blocks from waking the keeper again until the flag is cleared.
  if (quiet_samples >= kIdleSamples && may_close && !handoff.closing.exchange(true)) {
    handoff.keeper_wake.release();
  }
}

}  // namespace host_speaker
