// The emulated speaker as the audio worklet (site/speaker-worklet.js) calls it: the
// renderer and the placement of each port write at its frame that the Linux build plays,
// one block of samples at a time, with no JavaScript glue in between.
#include <math.h>

#include <optional>

#include "speaker/speaker_renderer.h"
#include "speaker/write_placement.h"

namespace {

// The worklet's render quantum.
constexpr int kBlockSamples = 128;

std::optional<speaker::SpeakerRenderer> renderer;
std::optional<speaker::WritePlacement> placement;
float block[kBlockSamples];

// The page's clock for the block about to be rendered (speaker_clock).
speaker::DeviceTimeReading reading;
int64_t delay_ns = 0;
int64_t block_frame = 0;
double placed_frame = 0;  // where the last write taken was placed

int64_t ms_to_ns(double ms) { return llround(ms * 1e6); }

}  // namespace

extern "C" {

// Starts the speaker at rest, sample 0 next.
void speaker_start() {
  renderer.emplace();
  placement.emplace(speaker::kSampleRateHz);
}

// Where speaker_render leaves its samples.
float* speaker_block() { return block; }

int speaker_block_samples() { return kBlockSamples; }

// The page's clock anchor, the device time reading of the page: the context's frame
// `anchor_frame` (fractional) is heard at `anchor_ms` on the shared clock, and a write is
// heard `delay_frames` after its stamp. The block rendered next starts at `frame`.
void speaker_clock(double anchor_frame, double anchor_ms, double delay_frames, double frame) {
  const double whole_frame = floor(anchor_frame);
  const double frame_ms = 1e3 / speaker::kSampleRateHz;
  reading = {static_cast<int64_t>(whole_frame),
             ms_to_ns(anchor_ms - (anchor_frame - whole_frame) * frame_ms), 0};
  delay_ns = ms_to_ns(delay_frames * frame_ms);
  block_frame = static_cast<int64_t>(frame);
}

// Takes a write stamped `stamp_ms` if it is heard within the next block: 1 when taken, 0
// when it belongs to a later block (it then waits).
int speaker_take(double stamp_ms, int port, int value) {
  const std::optional<double> at =
      placement->place(ms_to_ns(stamp_ms), reading, delay_ns, {block_frame, kBlockSamples});
  if (!at) return 0;
  placed_frame = *at;
  renderer->write_port(
      *at - static_cast<double>(block_frame) + static_cast<double>(renderer->next_sample()),
      static_cast<uint16_t>(port), static_cast<uint8_t>(value));
  return 1;
}

// The context frame the last write taken was placed at, whether it came late, and how
// many have since the start.
double speaker_placed_frame() { return placed_frame; }
int speaker_last_late() { return placement->last_was_late() ? 1 : 0; }
double speaker_late_writes() { return static_cast<double>(placement->late_writes()); }

// A port write at a renderer sample, unplaced (see SpeakerRenderer::write_port): the
// renderer alone, as the check that it matches the native one drives it.
void speaker_write(double at_sample, int port, int value) {
  renderer->write_port(at_sample, static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

// The speaker is at rest and no write waits: writes are on time again.
void speaker_rest() { placement->rest(); }

// Renders the next block into speaker_block().
void speaker_render() { renderer->render(block, kBlockSamples); }

// At rest, and the output settled to silence.
int speaker_silent() { return renderer->silent() ? 1 : 0; }
}
