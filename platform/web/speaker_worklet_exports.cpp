// The emulated speaker's renderer as the audio worklet (site/speaker-worklet.js)
// calls it: the same renderer the Linux build plays, one block of samples at
// a time, with no JavaScript glue in between.
#include <optional>

#include "speaker/speaker_renderer.h"

namespace {

// The worklet's render quantum.
constexpr int kBlockSamples = 128;

std::optional<speaker::SpeakerRenderer> renderer;
float block[kBlockSamples];

}  // namespace

extern "C" {

// Starts the speaker at rest, sample 0 next.
void speaker_start() { renderer.emplace(); }

// Where speaker_render leaves its samples.
float* speaker_block() { return block; }

int speaker_block_samples() { return kBlockSamples; }

// A port write at a moment in sample time (see SpeakerRenderer::write_port).
void speaker_write(double at_sample, int port, int value) {
  renderer->write_port(at_sample, static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

// Renders the next block into speaker_block().
void speaker_render() { renderer->render(block, kBlockSamples); }

// The index of the next sample speaker_render writes.
double speaker_next_sample() { return static_cast<double>(renderer->next_sample()); }

// At rest, and the output settled to silence.
int speaker_silent() { return renderer->silent() ? 1 : 0; }
}
