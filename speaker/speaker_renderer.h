// The speaker's sound in sample time: the channel-2 model fed port writes at sample moments,
// its square wave rendered with band-limited steps, then gently high-passed so that a
// speaker at rest is exact silence. Pure: no clock and no sound device. The square wave's
// phase advances in samples, so the pitch is exact whatever clock stamps the writes.
#pragma once

#include <stdint.h>

#include <vector>

#include "speaker/band_limited_steps.h"
#include "speaker/pc_speaker_model.h"
#include "speaker/sample_rate.h"

namespace speaker {

class SpeakerRenderer {
 public:
  // Below hearing, and slow enough that an 18 Hz tone keeps its shape.
  static constexpr double kDcBlockCutoffHz = 5.0;
  // The square wave's peak, as a fraction of full scale (room for the steps' overshoot).
  static constexpr double kAmplitude = 0.25;
  // Counts below this make a wave whose harmonics all lie above half of 48 kHz: band-limited,
  // only its average is left, so it is rendered as that level instead of edge by edge.
  static constexpr uint32_t kFewestEdgeTicks = 50;

  // A cutoff of 0 leaves the band-limited signal unfiltered (tests of step areas).
  explicit SpeakerRenderer(double sample_rate_hz = kSampleRateHz,
                           double dc_block_cutoff_hz = kDcBlockCutoffHz);

  // Applies a port write at sample time `at_sample`. Writes come in time order, no earlier
  // than the next sample to render and less than StepSynth::kMaxBlockSamples after it;
  // moments outside that are moved to its nearest edge.
  void write_port(double at_sample, uint16_t port, uint8_t value);

  // Renders the next `count` samples, each within -1 to 1.
  void render(float* out, int count);

  // The index of the next sample render() writes.
  int64_t next_sample() const { return synth_.next_sample(); }

  // At rest: no wave reaches the speaker and the output has settled to silence.
  bool silent() const;

  // The hardware state the writes so far have left.
  const PcSpeakerModel& model() const { return model_; }

 private:
  void advance_wave_to(double at_sample);
  void follow_change(SignalChange change, double at_sample);
  void restart_wave(double at_sample, uint32_t count_ticks);
  void schedule_next_edge();
  void step_to_input_level(double at_sample);
  double input_level() const;
  float dc_block(double sample);

  PcSpeakerModel model_;
  StepSynth synth_;
  double samples_per_tick_;
  double last_write_sample_ = 0.0;  // writes never go back in time

  // The square wave, while the counter runs with a count low enough to render edge by edge.
  bool wave_running_ = false;         // edges are being generated
  bool wave_high_ = true;             // the timer's output in the current half-cycle
  uint32_t wave_count_ticks_ = 0;     // the count of the current period
  uint32_t pending_count_ticks_ = 0;  // a count that takes over at the next edge, 0 if none
  double wave_origin_sample_ = 0.0;   // where the wave (re)started
  int64_t ticks_to_next_edge_ = 0;    // from the origin, in whole timer ticks
  double next_edge_sample_ = 0.0;     // origin + ticks, in samples

  double level_ = 0.0;  // the speaker's input level now: 0 at rest, +1 / -1 the wave's halves

  // One-pole high-pass (a DC blocker) state.
  double dc_pole_;
  double dc_previous_input_ = 0.0;
  double dc_previous_output_ = 0.0;
  bool dc_blocking_;
};

// A port write at a moment in sample time, for rendering offline.
struct TimedPortWrite {
  double at_sample;
  uint16_t port;
  uint8_t value;
};

// Renders `total_samples` samples at 48 kHz of the speaker fed `writes` (in time order).
std::vector<float> render_port_writes(
    const std::vector<TimedPortWrite>& writes, int64_t total_samples,
    double dc_block_cutoff_hz = SpeakerRenderer::kDcBlockCutoffHz);

// The writes the tone routine makes for one tone of `count_ticks` (0 meaning 65536) from
// `start_sample` to `end_sample`: command, low byte, high byte, gate and data on, then off.
std::vector<TimedPortWrite> tone_writes(uint32_t count_ticks, double start_sample,
                                        double end_sample);

// `seconds` of a steady tone of `count_ticks` at 48 kHz, the speaker on from sample 0
// (for benchmarks and tests).
std::vector<float> render_steady_tone(uint32_t count_ticks, double seconds);

}  // namespace speaker
