#include "speaker/speaker_renderer.h"

#include <math.h>

#include <algorithm>

#include "tone/pit.h"

namespace speaker {
namespace {

// Below this the high-pass's decaying tail is set to 0, long after it stopped being audible
// and before it reaches the slow denormal numbers.
constexpr double kNegligibleLevel = 1e-10;
// Half of one 16-bit step: an output this small plays as 0.
constexpr double kSilentLevel = 0.5 / 32768.0;

}  // namespace

SpeakerRenderer::SpeakerRenderer(double sample_rate_hz, double dc_block_cutoff_hz)
    : synth_(speaker_step_table()),
      samples_per_tick_(sample_rate_hz / kTimerInputClockHz),
      dc_pole_(exp(-2.0 * M_PI * dc_block_cutoff_hz / sample_rate_hz)),
      dc_blocking_(dc_block_cutoff_hz > 0.0) {}

void SpeakerRenderer::write_port(double at_sample, uint16_t port, uint8_t value) {
  const double earliest = std::max(last_write_sample_, static_cast<double>(next_sample()));
  const double latest = static_cast<double>(next_sample() + StepSynth::kMaxBlockSamples - 1);
  at_sample = std::clamp(at_sample, earliest, std::max(earliest, latest));
  last_write_sample_ = at_sample;
  advance_wave_to(at_sample);
  follow_change(model_.write(port, value), at_sample);
  step_to_input_level(at_sample);
}

void SpeakerRenderer::render(float* out, int count) {
  while (count > 0) {
    const int block = std::min(count, StepSynth::kMaxBlockSamples);
    advance_wave_to(static_cast<double>(next_sample() + block));
    synth_.take(out, block);
    for (int i = 0; i < block; ++i) out[i] = dc_block(out[i] * kAmplitude);
    out += block;
    count -= block;
  }
}

bool SpeakerRenderer::silent() const {
  const bool wave_heard = wave_running_ && model_.speaker_connected();
  return !wave_heard && synth_.settled() && fabs(dc_previous_output_) < kSilentLevel;
}

// Places every edge of the square wave before `at_sample`; a count written while the wave
// ran takes over at the first of them.
void SpeakerRenderer::advance_wave_to(double at_sample) {
  while (wave_running_ && next_edge_sample_ < at_sample) {
    const double edge_sample = next_edge_sample_;
    wave_high_ = !wave_high_;
    if (pending_count_ticks_ != 0) {
      const uint32_t count = pending_count_ticks_;
      pending_count_ticks_ = 0;
      if (count < kFewestEdgeTicks) {
        restart_wave(edge_sample, count);
        step_to_input_level(edge_sample);
        continue;
      }
      wave_count_ticks_ = count;
    }
    schedule_next_edge();
    step_to_input_level(edge_sample);
  }
}

void SpeakerRenderer::follow_change(SignalChange change, double at_sample) {
  switch (change) {
    case SignalChange::kNone:
      return;
    case SignalChange::kWaveRestarted:
      restart_wave(at_sample, model_.count_ticks());
      return;
    case SignalChange::kCountAtNextHalf:
      if (wave_running_) {
        pending_count_ticks_ = model_.count_ticks();
      } else {
        restart_wave(at_sample, model_.count_ticks());
      }
      return;
    case SignalChange::kOutputHeldHigh:
      wave_running_ = false;
      pending_count_ticks_ = 0;
      return;
  }
}

// The counter reloads and its output starts high. Edges are counted in whole ticks from
// this origin, so their moments carry no rounding from one period to the next.
void SpeakerRenderer::restart_wave(double at_sample, uint32_t count_ticks) {
  wave_high_ = true;
  wave_count_ticks_ = count_ticks;
  pending_count_ticks_ = 0;
  wave_running_ = count_ticks >= kFewestEdgeTicks;
  wave_origin_sample_ = at_sample;
  ticks_to_next_edge_ = 0;
  if (wave_running_) schedule_next_edge();
}

void SpeakerRenderer::schedule_next_edge() {
  ticks_to_next_edge_ += wave_high_ ? PcSpeakerModel::high_ticks(wave_count_ticks_)
                                    : PcSpeakerModel::low_ticks(wave_count_ticks_);
  next_edge_sample_ =
      wave_origin_sample_ + static_cast<double>(ticks_to_next_edge_) * samples_per_tick_;
}

void SpeakerRenderer::step_to_input_level(double at_sample) {
  const double level = input_level();
  if (level == level_) return;
  synth_.add_step(at_sample, level - level_);
  level_ = level;
}

// The speaker follows the timer's output only while port B connects it; at rest it sits
// midway between the wave's two levels, so starting or ending a tone adds no thump of DC.
// A stopped counter holds its output high. A wave too fast to render plays as its average.
double SpeakerRenderer::input_level() const {
  if (!model_.speaker_connected()) return 0.0;
  if (!model_.counting()) return 1.0;
  if (wave_running_) return wave_high_ ? 1.0 : -1.0;
  const double count = wave_count_ticks_;
  return (PcSpeakerModel::high_ticks(wave_count_ticks_) -
          static_cast<double>(PcSpeakerModel::low_ticks(wave_count_ticks_))) /
         count;
}

float SpeakerRenderer::dc_block(double sample) {
  if (!dc_blocking_) return static_cast<float>(sample);
  double output = sample - dc_previous_input_ + dc_pole_ * dc_previous_output_;
  if (fabs(output) < kNegligibleLevel) output = 0.0;
  dc_previous_input_ = sample;
  dc_previous_output_ = output;
  return static_cast<float>(std::clamp(output, -1.0, 1.0));
}

std::vector<float> render_port_writes(const std::vector<TimedPortWrite>& writes,
                                      int64_t total_samples, double dc_block_cutoff_hz) {
  SpeakerRenderer renderer(kSampleRateHz, dc_block_cutoff_hz);
  std::vector<float> samples(static_cast<size_t>(total_samples));
  for (const TimedPortWrite& write : writes) {
    const int64_t until = std::min(total_samples, static_cast<int64_t>(floor(write.at_sample)));
    if (until > renderer.next_sample()) {
      renderer.render(&samples[renderer.next_sample()],
                      static_cast<int>(until - renderer.next_sample()));
    }
    renderer.write_port(write.at_sample, write.port, write.value);
  }
  const int64_t rest = total_samples - renderer.next_sample();
  if (rest > 0) renderer.render(&samples[renderer.next_sample()], static_cast<int>(rest));
  return samples;
}

std::vector<TimedPortWrite> tone_writes(uint32_t count_ticks, double start_sample,
                                        double end_sample) {
  const uint8_t low = static_cast<uint8_t>(count_ticks);
  const uint8_t high = static_cast<uint8_t>(count_ticks >> 8);
  return {
      {start_sample, pit::kCommandPort,  pit::kChannel2SquareWave},
      {start_sample, pit::kChannel2Port, low                     },
      {start_sample, pit::kChannel2Port, high                    },
      {start_sample, pit::kPortB,        pit::kSpeakerOn         },
      {end_sample,   pit::kPortB,        0                       }
  };
}

std::vector<float> render_steady_tone(uint32_t count_ticks, double seconds) {
  const int64_t total = static_cast<int64_t>(seconds * kSampleRateHz);
  std::vector<TimedPortWrite> writes = tone_writes(count_ticks, 0.0, 0.0);
  writes.pop_back();  // the speaker stays on to the end
  return render_port_writes(writes, total);
}

}  // namespace speaker
