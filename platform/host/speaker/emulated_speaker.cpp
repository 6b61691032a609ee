// The emulated speaker's sound output: SDL2's audio subsystem, no window.
//
// Three threads meet here. The program's thread writes ports: each write is stamped with the
// monotonic clock and queued (no lock, no allocation). SDL's audio thread runs the callback,
// which takes the writes due in its block and renders the speaker model a fixed delay behind
// real time. A keeper thread of ours opens and closes the device: SDL2 keeps waking its audio
// thread even while a device is paused, so a speaker silent for a while closes the device,
// and the next port write opens it again. Until then the keeper sleeps on a semaphore.
#include "platform/host/speaker/emulated_speaker.h"

#include <SDL.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <semaphore>
#include <thread>

#include "platform/host/speaker/block_timeline.h"
#include "platform/host/speaker/pc_speaker_model.h"
#include "platform/host/speaker/port_write_queue.h"
#include "platform/host/speaker/speaker_renderer.h"
#include "tone/ports.h"

namespace {

// The device plays at the rate the renderer makes its samples.
constexpr int kSampleRateHz = static_cast<int>(speaker::kSampleRateHz);

constexpr int kBlockSamples = 256;       // about 5 ms a block
constexpr int64_t kDelayNs = 8'000'000;  // the sound trails the port writes by this: a block
                                         // (5.3 ms) and the callback's jitter
constexpr int64_t kLongestCatchUpNs = 250'000'000;  // writes older than this at an open play late
constexpr double kTimelineBandwidthHz = 2.0;        // how fast block timing follows the device
constexpr int64_t kIdleSamples = kSampleRateHz;     // silent this long (1 s): close the device
constexpr int64_t kDrainedSamples = kSampleRateHz / 10;  // silent this long: all sound played
constexpr int kFinishTimeoutMs = 3000;                   // finish() never waits longer than this
constexpr int kFinishPollMs = 5;

// Drivers that record rather than play keep their device open: reopening one starts a new
// recording (the disk driver truncates its file).
constexpr const char* kRecordingDrivers[] = {"disk"};

// Shared between threads.
PortWriteQueue<1024> g_writes;               // program thread -> callback
std::atomic<bool> g_silenced{false};         // set by ending signals: the output stays 0
std::atomic<bool> g_device_open{false};      // the keeper's device is playing
std::atomic<bool> g_open_requested{false};   // a write is waiting for the device to open
std::atomic<bool> g_idle_reported{false};    // the callback found the speaker long silent
std::atomic<bool> g_session_started{false};  // set on opening: the callback starts its timeline
std::atomic<bool> g_keeper_stopping{false};
std::atomic<int64_t> g_quiet_samples{0};  // how long the output has been silent
std::counting_semaphore<> g_keeper_wake{0};

// The program thread's own view of the ports, which port_read answers from.
speaker::PcSpeakerModel g_program_ports;
bool g_started = false;
std::thread g_keeper;

// Used only by the device's callback (one device at a time; the keeper opens and closes).
std::optional<speaker::SpeakerRenderer> g_renderer;
speaker::BlockTimeline g_timeline(kSampleRateHz, kTimelineBandwidthHz);

// Set by start() before any device thread exists, read by the callback and the keeper.
bool g_device_may_close = true;

// Used only by the keeper, and by start() and finish() while the keeper is not running.
SDL_AudioDeviceID g_device = 0;

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The first block after an opening trails real time by the usual delay, or by more when
// writes have waited for the device to open, so that no tone loses its beginning.
void start_timeline(int64_t now_ns) {
  int64_t delay_ns = kDelayNs;
  if (const StampedPortWrite* oldest = g_writes.front()) {
    const int64_t waited_ns =
        now_ns - oldest->time_ns + kBlockSamples * 1'000'000'000LL / kSampleRateHz;
    delay_ns = std::clamp(waited_ns, kDelayNs, kLongestCatchUpNs);
  }
  g_timeline.restart(now_ns, delay_ns);
}

// Hands the renderer every write due before the window's end, each at its sample moment.
void feed_writes(speaker::ClockWindow window, int samples) {
  const double first = static_cast<double>(g_renderer->next_sample());
  const double samples_per_ns = samples / static_cast<double>(window.end_ns - window.begin_ns);
  while (const StampedPortWrite* write = g_writes.front()) {
    if (write->time_ns >= window.end_ns) return;
    const double offset = std::max(0.0, (write->time_ns - window.begin_ns) * samples_per_ns);
    g_renderer->write_port(first + offset, write->port, write->value);
    g_writes.pop();
  }
}

int16_t to_s16(float sample) {
  return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Counts how long the output has been silent; once it has been for a while, wakes the keeper
// to close the device. Reset before any write is taken, so finish() never sees a stale count.
void note_quiet(bool quiet, int samples) {
  if (!quiet) {
    g_quiet_samples.store(0, std::memory_order_release);
    return;
  }
  const int64_t quiet_samples = g_quiet_samples.load(std::memory_order_relaxed) + samples;
  g_quiet_samples.store(quiet_samples, std::memory_order_release);
  if (quiet_samples >= kIdleSamples && g_device_may_close && !g_idle_reported.exchange(true)) {
    g_keeper_wake.release();
  }
}

void render_chunk(int16_t* out, speaker::ClockWindow window, int samples) {
  feed_writes(window, samples);
  float rendered[speaker::StepSynth::kMaxBlockSamples];
  g_renderer->render(rendered, samples);
  for (int i = 0; i < samples; ++i) out[i] = to_s16(rendered[i]);
}

// SDL's audio callback: renders one block, split into chunks the renderer takes at once,
// each covering its share of the block's window of clock time.
void fill_block(void*, Uint8* stream, int length_bytes) {
  int16_t* out = reinterpret_cast<int16_t*>(stream);
  const int samples = length_bytes / static_cast<int>(sizeof(int16_t));
  if (g_silenced.load(std::memory_order_relaxed)) {
    memset(stream, 0, static_cast<size_t>(length_bytes));
    return;
  }
  // Once the device is to close, new writes wait in the queue for the next opening, which
  // plays them whole, rather than starting a tone the closing would cut.
  if (g_idle_reported.load()) {
    memset(stream, 0, static_cast<size_t>(length_bytes));
    return;
  }
  const int64_t now_ns = monotonic_now_ns();
  if (g_session_started.exchange(false)) start_timeline(now_ns);
  const speaker::ClockWindow window = g_timeline.next_block(now_ns, samples);
  if (!g_writes.empty()) note_quiet(false, 0);
  const double window_ns = static_cast<double>(window.end_ns - window.begin_ns);
  for (int done = 0; done < samples;) {
    const int chunk = std::min(samples - done, speaker::StepSynth::kMaxBlockSamples);
    const speaker::ClockWindow part{
        window.begin_ns + std::llround(window_ns * done / samples),
        window.begin_ns + std::llround(window_ns * (done + chunk) / samples)};
    render_chunk(out + done, part, chunk);
    done += chunk;
  }
  note_quiet(g_renderer->silent() && g_writes.empty(), samples);
}

bool open_device(std::string& problem) {
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = kBlockSamples;
  wanted.callback = fill_block;
  g_quiet_samples.store(0);
  g_idle_reported.store(false);
  g_session_started.store(true);
  g_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (g_device == 0) {
    problem = std::string("no sound device opened: ") + SDL_GetError();
    return false;
  }
  g_device_open.store(true);
  g_open_requested.store(false);
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void close_device() {
  SDL_CloseAudioDevice(g_device);
  g_device = 0;
  g_device_open.store(false);
}

bool driver_records(const char* driver) {
  for (const char* recording : kRecordingDrivers) {
    if (driver != nullptr && strcmp(driver, recording) == 0) return true;
  }
  return false;
}

// The keeper: opens the device when a write waits for it, closes it when the callback finds
// the speaker long silent. After a close it looks at the queue once more, since a write may
// have come in while the device still counted as open.
void keep_device() {
  std::string problem;
  for (;;) {
    g_keeper_wake.acquire();
    if (g_keeper_stopping.load()) break;
    if (g_device_open.load() && g_idle_reported.load()) {
      close_device();
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    if (!g_device_open.load() && (g_open_requested.load() || !g_writes.empty())) {
      if (!open_device(problem)) g_open_requested.store(false);
    }
  }
  if (g_device_open.load()) close_device();
}

// finish() waits for this: every write taken and its sound played out of the device.
bool sound_drained() {
  if (g_silenced.load(std::memory_order_relaxed)) return true;
  if (!g_writes.empty()) return !g_device_open.load() && !g_open_requested.load();
  return !g_device_open.load() ||
         g_quiet_samples.load(std::memory_order_acquire) >= kDrainedSamples;
}

void sleep_ms(int ms) {
  const timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool emulated_speaker_start(std::string& problem) {
  if (g_started) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    problem = std::string("no sound: ") + SDL_GetError();
    return false;
  }
  g_renderer.emplace();
  g_silenced.store(false);
  g_device_may_close = !driver_records(SDL_GetCurrentAudioDriver());
  if (!open_device(problem)) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // The opening proved there is a device. It stays closed until the first tone, so the
  // program costs nothing while it waits at the form, from the first moment on.
  if (g_device_may_close) close_device();
  g_keeper_stopping.store(false);
  g_keeper = std::thread(keep_device);
  g_started = true;
  return true;
}

void emulated_speaker_finish() {
  if (!g_started) return;
  for (int waited_ms = 0; waited_ms < kFinishTimeoutMs && !sound_drained();
       waited_ms += kFinishPollMs) {
    sleep_ms(kFinishPollMs);
  }
  g_keeper_stopping.store(true);
  g_keeper_wake.release();
  g_keeper.join();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_started = false;
}

void emulated_speaker_silence_now() { g_silenced.store(true, std::memory_order_relaxed); }

// The silenced blocks took no writes and kept no time: the next block starts the timeline
// anew at its moment, rather than squeezing the whole stop into one block.
void emulated_speaker_resume_now() {
  g_session_started.store(true);
  g_silenced.store(false);
}

uint8_t port_read(uint16_t port) { return g_program_ports.read(port); }

void port_write(uint16_t port, uint8_t value) {
  g_program_ports.write(port, value);
  if (!g_started) return;
  g_writes.push({monotonic_now_ns(), port, value});
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!g_device_open.load() && !g_open_requested.exchange(true)) g_keeper_wake.release();
}
