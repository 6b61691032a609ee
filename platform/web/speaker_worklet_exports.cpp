// The emulated speaker in the page, as speaker-renderer.wasm exports it. One module, two
// instances on one shared memory (site/shared.js makes it):
// - in the program's worker, the producer side of the port-write queue the Linux build
//   uses: each write stamped on the shared clock, and, while the queue is full, the state
//   the ports are left in (from this side's own model of them), so the speaker ends as the
//   program left it however long the worklet takes no write;
// - in the audio worklet (site/speaker-worklet.js), the consumer side: each block through
//   the speaker's output, the very one the Linux build plays.
// Each side touches only its own variables below and the queue; the worker's instance runs
// on a stack of its own. Nothing here is built at start-up, so a second instance's
// start-up changes nothing the first one uses.
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "speaker/pc_speaker_model.h"
#include "speaker/speaker_output.h"
#include "speaker/speaker_renderer.h"

namespace {

constexpr int kBlockSamples = 128;  // the worklet's render quantum
constexpr int kMostPlaced = 2048;   // writes one block may take: a full queue and its state
constexpr int kPlacedFields = 5;    // a placed write: stamp ms, frame, port, value, late

// Shared: the worker's writes to the worklet.
constinit speaker::PortWrites port_writes;

// The worker's own: its stack, and the ports as queued.
alignas(16) unsigned char worker_stack[16384];
constinit speaker::PcSpeakerModel queued_ports;

// The worklet's own.
std::optional<speaker::SpeakerOutput> output;
std::optional<speaker::SpeakerRenderer> bare_renderer;  // the renderer alone, for its test
std::atomic<int64_t> quiet_samples{0};
int64_t ahead_ns = 0;  // the audio thread's lead the output was opened for
float block[kBlockSamples];
double placed[kMostPlaced * kPlacedFields];
int placed_count = 0;

int64_t ms_to_ns(double ms) { return llround(ms * 1e6); }
double ns_to_ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }
constexpr double kFrameMs = 1e3 / speaker::kSampleRateHz;

void note_placed(void*, const speaker::PlacedWrite& write) {
  if (placed_count == kMostPlaced) return;
  double* entry = &placed[placed_count++ * kPlacedFields];
  entry[0] = ns_to_ms(write.write.time_ns);
  entry[1] = write.stream_sample;
  entry[2] = write.write.port;
  entry[3] = write.write.value;
  entry[4] = write.late ? 1 : 0;
}

// The page's delay covers what the audio thread renders ahead and the output's margin: the
// output opens for that lead, so its least delay is the page's.
void open_for_delay(int64_t delay_ns) {
  const int64_t lead_ns = std::max<int64_t>(delay_ns - speaker::DelayPolicy::kMarginNs, 1);
  if (lead_ns == ahead_ns) return;
  ahead_ns = lead_ns;
  output->open(ahead_ns, speaker::DeviceClock::kReading);
}

}  // namespace

extern "C" {

// --- the worker's instance ---------------------------------------------------------

// The top of the worker's own stack, for its instance to run on.
uintptr_t speaker_worker_stack() {
  return reinterpret_cast<uintptr_t>(worker_stack + sizeof worker_stack);
}

// Queues the program's port write, stamped `stamp_ms` on the shared clock.
void speaker_queue_write(double stamp_ms, int port, int value) {
  const auto port_number = static_cast<uint16_t>(port);
  const auto byte = static_cast<uint8_t>(value);
  queued_ports.write(port_number, byte);
  port_writes.push_keeping_state({ms_to_ns(stamp_ms), port_number, byte},
                                 [] { return queued_ports.state_writes(); });
}

// --- the worklet's instance ----------------------------------------------------------

// Starts the speaker at rest; its sound waits for the page's first clock reading.
void speaker_start() { output.emplace(note_placed, nullptr); }

// Forgets the writes stamped before `ms`: made before sound started, never to be heard.
void speaker_forget_writes_before(double ms) {
  while (const StampedPortWrite* write = port_writes.front()) {
    if (write->time_ns >= ms_to_ns(ms)) return;
    port_writes.pop();
  }
}

// Where each block's samples are left.
float* speaker_block() { return block; }
int speaker_block_samples() { return kBlockSamples; }

// Renders the block of context frames from `frame` on. The page's device time reading, its
// clock anchor: context frame `reading_frame` (fractional) is heard at `reading_ms` on the
// shared clock, and a write is heard `delay_frames` after its stamp; NaN frames while the
// page has no reading yet (the block is then silence, and the writes wait).
void speaker_render_block(double frame, double reading_frame, double reading_ms,
                          double delay_frames) {
  placed_count = 0;
  const auto first = static_cast<int64_t>(frame);
  speaker::OutputBlock request{0, kBlockSamples, std::nullopt};
  if (!isnan(reading_frame)) {
    open_for_delay(ms_to_ns(delay_frames * kFrameMs));
    const int64_t heard_ns = ms_to_ns(reading_ms + (frame - reading_frame) * kFrameMs);
    request.reading = speaker::DeviceTimeReading{first, heard_ns, 0};
    // The worklet has no clock of its own: it renders a block its lead before the block's
    // end is heard.
    request.now_ns = heard_ns + ms_to_ns(kBlockSamples * kFrameMs) - ahead_ns;
  }
  output->render(request, port_writes, quiet_samples, block);
}

// The writes the last block took: kPlacedFields numbers each (their stamp in ms, the
// context frame each was placed at, port, value, 1 if it came after its moment).
const double* speaker_placed() { return placed; }
int speaker_placed_count() { return placed_count; }

// Overflows of the port-write queue since the page opened.
double speaker_queue_overflows() { return static_cast<double>(port_writes.overflows()); }

// A port write at a renderer sample, unplaced (see SpeakerRenderer::write_port), and the
// next block: the renderer alone, as the check that it matches the native one drives it.
void speaker_bare_write(double at_sample, int port, int value) {
  if (!bare_renderer) bare_renderer.emplace();
  bare_renderer->write_port(at_sample, static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}
void speaker_bare_render() {
  if (!bare_renderer) bare_renderer.emplace();
  bare_renderer->render(block, kBlockSamples);
}
}
