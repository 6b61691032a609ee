// Figures of the emulated speaker, rendered offline at 48 kHz: aliasing, pulse energy,
// pitch, the latency from a port write to its edge (through the block timeline, with
// simulated device callbacks) and the rendering cost. Prints "name value" lines.
//
//     speaker_bench
//
// The block and the least delay are the sound output's own (sound_output_timing.h and
// speaker/delay_policy.h); they are printed too, for the table.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <vector>

#include "speaker/band_limited_steps.h"
#include "speaker/block_timeline.h"
#include "speaker/delay_policy.h"
#include "speaker/pc_speaker_model.h"
#include "platform/host/speaker/sound_output_timing.h"
#include "speaker/speaker_renderer.h"
#include "tests/speaker/signal_measures.h"
#include "tone/pit.h"

namespace {

using speaker::kSampleRateHz;
using speaker::kTimerInputClockHz;
using speaker::SpeakerRenderer;
using speaker::TimedPortWrite;

constexpr uint32_t kFullCount = 65536;  // what a written count of 0 means
constexpr double kSamplesPerTick = kSampleRateHz / kTimerInputClockHz;

// ---- Aliasing -------------------------------------------------------------------------

constexpr uint32_t kAliasCount = 239;         // a 4992 Hz square wave
constexpr size_t kSpectrumSamples = 1 << 18;  // 5.5 s: 0.18 Hz a bin
constexpr size_t kSettleSamples = 24000;      // skip the DC blocker's first half second

double alias_db(const std::vector<float>& samples, double fundamental_hz) {
  return speaker_test::alias_power_db(samples, kSettleSamples, kSpectrumSamples, fundamental_hz);
}

// What a 16-bit output plays, as the sound output rounds it.
std::vector<float> as_16_bit(const std::vector<float>& samples) {
  std::vector<float> rounded(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    rounded[i] =
        static_cast<float>(lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)) / 32767.0f;
  }
  return rounded;
}

// The same square wave built from its harmonics below half the sample rate only: no
// aliasing at all, so what the measurement finds in it is the measurement's own floor.
std::vector<float> additive_square(uint32_t count_ticks, size_t total) {
  const double f0 = kTimerInputClockHz / count_ticks;
  const double duty =
      static_cast<double>(speaker::PcSpeakerModel::high_ticks(count_ticks)) / count_ticks;
  std::vector<float> samples(total);
  for (size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / kSampleRateHz;
    double sum = 0.0;
    for (int k = 1; k * f0 < kSampleRateHz / 2; ++k) {
      sum += 4.0 / (k * M_PI) * sin(k * M_PI * duty) * cos(2.0 * M_PI * k * f0 * t);
    }
    samples[i] = static_cast<float>(SpeakerRenderer::kAmplitude * sum);
  }
  return samples;
}

// The square wave sampled at each sample's moment, as the simplest emulation does: the
// measurement's reference for a renderer that does nothing against aliasing.
std::vector<float> point_sampled_square(uint32_t count_ticks, size_t total) {
  std::vector<float> samples(total);
  for (size_t i = 0; i < total; ++i) {
    const double ticks = fmod(static_cast<double>(i) / kSamplesPerTick, count_ticks);
    const bool high = ticks < speaker::PcSpeakerModel::high_ticks(count_ticks);
    samples[i] =
        static_cast<float>(high ? SpeakerRenderer::kAmplitude : -SpeakerRenderer::kAmplitude);
  }
  return samples;
}

void print_aliasing() {
  const double seconds = (kSettleSamples + kSpectrumSamples) / kSampleRateHz + 0.1;
  const std::vector<float> rendered = speaker::render_steady_tone(kAliasCount, seconds);
  const double f0 = kTimerInputClockHz / kAliasCount;
  printf("alias_db %.1f\n", alias_db(rendered, f0));
  printf("alias_16bit_db %.1f\n", alias_db(as_16_bit(rendered), f0));
  printf("alias_floor_db %.1f\n", alias_db(additive_square(kAliasCount, rendered.size()), f0));
  printf("alias_point_sampled_db %.1f\n",
         alias_db(point_sampled_square(kAliasCount, rendered.size()), f0));
}

// ---- Pulse energy ---------------------------------------------------------------------

constexpr int kLongestPulseTicks = 20;
constexpr int kOffsetsPerSample = 64;
constexpr double kPulseStartSample = 100.0;
constexpr int64_t kPulseRenderSamples = 400;  // the pulse and both steps' full width

// The rendered area of a gate pulse of `ticks` starting `offset` into a sample, against the
// ideal area, as a relative error. Rendered unfiltered: a DC blocker would drain the area.
double pulse_area_error(int ticks, double offset) {
  const double on = kPulseStartSample + offset;
  const double off = on + ticks * kSamplesPerTick;
  // Count 0, that is 65536: the output stays high through the pulse.
  const std::vector<TimedPortWrite> writes = {
      {1.0, pit::kCommandPort,  pit::kChannel2SquareWave},
      {1.0, pit::kChannel2Port, 0                       },
      {1.0, pit::kChannel2Port, 0                       },
      {on,  pit::kPortB,        pit::kSpeakerOn         },
      {off, pit::kPortB,        0                       },
  };
  const std::vector<float> samples = speaker::render_port_writes(writes, kPulseRenderSamples, 0.0);
  const double ideal = SpeakerRenderer::kAmplitude * ticks * kSamplesPerTick;
  return speaker_test::area(samples, 0, samples.size()) / ideal - 1.0;
}

void print_pulse_energy() {
  double worst = 0.0;
  int worst_ticks = 0;
  for (int ticks = 1; ticks <= kLongestPulseTicks; ++ticks) {
    for (int i = 0; i < kOffsetsPerSample; ++i) {
      const double error = pulse_area_error(ticks, static_cast<double>(i) / kOffsetsPerSample);
      if (fabs(error) > fabs(worst)) {
        worst = error;
        worst_ticks = ticks;
      }
    }
  }
  printf("pulse_worst_error_percent %.4f\npulse_worst_ticks %d\npulse_cases %d\n", worst * 100.0,
         worst_ticks, kLongestPulseTicks * kOffsetsPerSample);
}

// ---- Pitch ----------------------------------------------------------------------------

constexpr uint32_t kPitchCounts[] = {2711, 1193, 239, 751, 0};
constexpr double kPitchSeconds = 12.0;

void print_pitch() {
  double worst = 0.0;
  for (uint32_t count : kPitchCounts) {
    const uint32_t ticks = count == 0 ? kFullCount : count;
    const std::vector<float> samples = speaker::render_steady_tone(count, kPitchSeconds);
    const double measured = speaker_test::fitted_frequency_hz(samples, kSettleSamples);
    const double ideal = kTimerInputClockHz / ticks;
    const double error = (measured / ideal - 1.0) * 100.0;
    printf("pitch_%u_hz %.4f\npitch_%u_ideal_hz %.4f\npitch_%u_error_percent %.3g\n", count,
           measured, count, ideal, count, error);
    worst = std::max(worst, fabs(error));
  }
  printf("pitch_worst_error_percent %.3g\n", worst);
}

// ---- Latency --------------------------------------------------------------------------

// A sound device as the callbacks see it: its clock runs `drift` off the wall clock, and
// each callback comes up to `jitter_ns` late or early of its true moment.
struct DeviceModel {
  double drift;
  double jitter_ns;
  int block_samples;
  int64_t delay_ns;
};

constexpr int64_t kFirstCallbackNs = 1'000'000'000;
constexpr double kPulseEveryNs = 37.3e6;  // not a multiple of a block: every phase is met
constexpr double kPulseLengthNs = 10e6;
constexpr double kLatencySeconds = 30.0;
constexpr int64_t kLoopSettleNs = 2'000'000'000;  // the loop finds the device's pace first

double device_sample_ns(const DeviceModel& device) {
  return 1e9 / (kSampleRateHz * (1.0 + device.drift));
}

// A port write and the moment the program made it.
struct StampedWrite {
  double time_ns;
  uint16_t port;
  uint8_t value;
};

// The stamped writes of a pulse train: the count once, then port B on and off.
std::vector<StampedWrite> pulse_train() {
  std::vector<StampedWrite> writes = {
      {kFirstCallbackNs + 50e6, pit::kCommandPort,  pit::kChannel2SquareWave},
      {kFirstCallbackNs + 50e6, pit::kChannel2Port, 0                       },
      {kFirstCallbackNs + 50e6, pit::kChannel2Port, 0                       }
  };
  for (double at = kFirstCallbackNs + 100e6; at < kFirstCallbackNs + kLatencySeconds * 1e9 - 1e9;
       at += kPulseEveryNs) {
    writes.push_back({at, pit::kPortB, pit::kSpeakerOn});
    writes.push_back({at + kPulseLengthNs, pit::kPortB, 0});
  }
  return writes;
}

// The sound output's own arithmetic (a copy of its feed_writes): each write made by `now_ns`
// and due before the window's end goes to the renderer at its share of the window.
size_t feed_writes(SpeakerRenderer& renderer, const std::vector<StampedWrite>& writes, size_t next,
                   int64_t now_ns, speaker::ClockWindow window, int samples) {
  const double first = static_cast<double>(renderer.next_sample());
  const double samples_per_ns = samples / static_cast<double>(window.end_ns - window.begin_ns);
  for (; next < writes.size() && writes[next].time_ns < window.end_ns; ++next) {
    if (writes[next].time_ns > now_ns) break;  // not made yet when the callback runs
    const double offset = std::max(0.0, (writes[next].time_ns - window.begin_ns) * samples_per_ns);
    renderer.write_port(first + offset, writes[next].port, writes[next].value);
  }
  return next;
}

// Renders the pulse train as the callbacks of `device` would ask for it.
std::vector<float> render_through_callbacks(const DeviceModel& device,
                                            const std::vector<StampedWrite>& writes) {
  SpeakerRenderer renderer;
  speaker::BlockTimeline timeline(kSampleRateHz);
  std::mt19937 random(6);
  std::uniform_real_distribution<double> jitter(-device.jitter_ns, device.jitter_ns);
  const int64_t blocks =
      static_cast<int64_t>(kLatencySeconds * kSampleRateHz / device.block_samples);
  std::vector<float> samples(static_cast<size_t>(blocks * device.block_samples));
  size_t next = 0;
  for (int64_t block = 0; block < blocks; ++block) {
    const double due_ns =
        kFirstCallbackNs + block * device.block_samples * device_sample_ns(device);
    const int64_t now_ns = llround(due_ns + jitter(random));
    if (block == 0) timeline.restart(now_ns, device.delay_ns);
    // As the sound output does: a stall starts the windows again only while at rest.
    const speaker::ClockWindow window =
        timeline.next_block(now_ns, device.block_samples, renderer.silent());
    next = feed_writes(renderer, writes, next, now_ns, window, device.block_samples);
    renderer.render(&samples[static_cast<size_t>(block * device.block_samples)],
                    device.block_samples);
  }
  return samples;
}

// Moments (in samples) the output rises through half the pulse's height.
std::vector<double> rising_edges(const std::vector<float>& samples) {
  const float half = static_cast<float>(SpeakerRenderer::kAmplitude / 2);
  std::vector<double> edges;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < half && samples[i] >= half) {
      edges.push_back(static_cast<double>(i - 1) +
                      (half - samples[i - 1]) / static_cast<double>(samples[i] - samples[i - 1]));
    }
  }
  return edges;
}

struct LatencyFigures {
  double median_ms;
  double jitter_ms;  // peak to peak
  size_t edges;
};

// Each rise of the output against the port write that started it. A sample plays at its
// index's moment on the device's clock, counted from the first callback (the device's own
// buffer, fixed for a device, is not included).
LatencyFigures measure_latency(const DeviceModel& device) {
  const std::vector<StampedWrite> writes = pulse_train();
  const std::vector<double> edges = rising_edges(render_through_callbacks(device, writes));
  std::vector<double> latencies_ms;
  size_t edge = 0;
  for (const StampedWrite& write : writes) {
    if (write.port != pit::kPortB || write.value == 0) continue;
    if (edge == edges.size()) break;
    const double played_ns = kFirstCallbackNs + edges[edge++] * device_sample_ns(device);
    if (write.time_ns > kFirstCallbackNs + kLoopSettleNs) {
      latencies_ms.push_back((played_ns - write.time_ns) / 1e6);
    }
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  return {latencies_ms[latencies_ms.size() / 2], latencies_ms.back() - latencies_ms.front(),
          latencies_ms.size()};
}

void print_latency(int64_t delay_ns, int block_samples) {
  printf("delay_ns %lld\nblock_samples %d\n", static_cast<long long>(delay_ns), block_samples);
  constexpr struct {
    const char* name;
    double drift;
    double jitter_ns;
  } kDevices[] = {
      {"steady",       0.0,  0.0},
      {"jittery",      0.0,  1e6}, // callbacks up to 1 ms early or late
      {"fast_jittery", 1e-4, 1e6}, // and a sound card's clock 100 ppm fast
  };
  double worst_median = 0.0, worst_jitter = 0.0;
  for (const auto& kind : kDevices) {
    const LatencyFigures figures =
        measure_latency({kind.drift, kind.jitter_ns, block_samples, delay_ns});
    printf("latency_%s_ms %.3f\njitter_%s_ms %.3f\nlatency_%s_edges %zu\n", kind.name,
           figures.median_ms, kind.name, figures.jitter_ms, kind.name, figures.edges);
    worst_median = std::max(worst_median, figures.median_ms);
    worst_jitter = std::max(worst_jitter, figures.jitter_ms);
  }
  printf("latency_worst_ms %.3f\njitter_worst_ms %.3f\n", worst_median, worst_jitter);
}

// ---- Cost -----------------------------------------------------------------------------

constexpr double kCostSeconds = 60.0;

double thread_cpu_s() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of sound rendered per second of one core, for a steady tone of `count`.
double realtime_multiple(uint32_t count) {
  const double start_s = thread_cpu_s();
  const std::vector<float> samples = speaker::render_steady_tone(count, kCostSeconds);
  const double spent_s = thread_cpu_s() - start_s;
  volatile float keep = samples.back();  // the render is used
  (void)keep;
  return kCostSeconds / spent_s;
}

void print_cost() {
  // 1193: a 1 kHz tone; 239: the aliasing case; 50: the most edges rendered one by one.
  for (uint32_t count : {1193u, 239u, SpeakerRenderer::kFewestEdgeTicks}) {
    printf("realtime_multiple_%u %.1f\n", count, realtime_multiple(count));
  }
}

}  // namespace

int main() {
  print_aliasing();
  print_pulse_energy();
  print_pitch();
  speaker::DelayPolicy delay;
  delay.open(llround(speaker::kBlockSamples * 1e9 / kSampleRateHz));
  print_latency(delay.least_ns(), speaker::kBlockSamples);
  print_cost();
  return 0;
}
