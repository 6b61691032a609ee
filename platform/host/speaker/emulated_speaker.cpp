// The emulated speaker's sound output: the desktop sound server's own stream where one
// answers (PipeWire's, or PulseAudio's; server_stream.h), which says when each block will be
// heard; or else SDL2's audio subsystem, no window, for plain ALSA and the rest.
//
// Three threads meet here, and each part of the state below has one owner:
// - The program's thread writes ports (ProgramSide). Each write is stamped with the
//   monotonic clock and queued, without a lock or an allocation.
// - A keeper thread of ours makes every call into the sound libraries (KeeperSide): it
//   connects the server's stream, paused, or sets an SDL driver up, off the program's
//   start-up path, so the form never waits for a sound server; starts the stream (or opens
//   SDL's device) when a write waits for it; pauses it (closes SDL's, which keeps waking
//   its audio thread even while paused) after a second of silence, or lets it go when it
//   is lost; and notes what went wrong, for one line at exit. Between events it sleeps on
//   a semaphore.
// - The library's audio thread runs the callback (CallbackSide): it takes the writes due in
//   its block and renders the speaker model a steady delay behind when they were made.
// They signal each other through Shared, whose every field says who writes it.
#include "platform/host/speaker/emulated_speaker.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string_view>
#include <thread>

#include "platform/host/speaker/sdl_audio.h"
#include "platform/host/speaker/server_stream.h"
#include "platform/host/speaker/sound_output_timing.h"
#include "platform/host/speaker/thread_priority.h"
#include "speaker/block_timeline.h"
#include "speaker/pc_speaker_model.h"
#include "speaker/port_write_queue.h"
#include "speaker/stream_renderer.h"
#include "tone/ports.h"

namespace {

// The device plays at the rate the renderer makes its samples.
constexpr int kSampleRateHz = static_cast<int>(speaker::kSampleRateHz);
static_assert(kSampleRateHz == speaker::kStreamRateHz);

constexpr int64_t kMostDelayNs = 60'000'000;        // requests earlier than this play late
constexpr int64_t kLongestCatchUpNs = 250'000'000;  // writes older than this at an open play late
constexpr int64_t kDelayStepNs = 500'000;           // smaller changes of the delay are left be
constexpr int64_t kIdleSamples = kSampleRateHz;     // silent this long (1 s): close the device
constexpr int64_t kDrainedSamples = kSampleRateHz / 10;  // silent this long: all sound played
// No port written for this long (0.15 s), the speaker rests between passes, not in a moment
// between two tones of a pass, however slow the program: only then may the delay change.
constexpr int64_t kSettleAfterNs = 150'000'000;
constexpr auto kWatchInterval = std::chrono::milliseconds(200);  // an open device is checked
constexpr int64_t kSilentDeviceNs = 1'000'000'000;  // an open device asking nothing is lost
constexpr int64_t kRetryAfterNs = 1'000'000'000;    // after a failed opening, tones stay silent
constexpr int kFinishTimeoutMs = 3000;              // finish() never waits longer than this
constexpr int kOpeningWaitMs = 500;                 // ... nor this for a device still opening
constexpr auto kKeeperExitWait = std::chrono::milliseconds(300);
constexpr int kFinishPollMs = 5;

// What the line at exit says, after "tones: ". Each fits an 80-column line.
constexpr const char* kNoDevice =
    "ran silently: no sound device opened; is a sound server running?";
constexpr const char* kNoAnswer =
    "ran silently: the sound server did not answer; try restarting it";
constexpr const char* kLost = "the sound device went away during the run; silent while gone";
constexpr size_t kLineRoom = 80 - std::string_view("tones: ").size();
static_assert(std::string_view(kNoDevice).size() < kLineRoom);
static_assert(std::string_view(kNoAnswer).size() < kLineRoom);
static_assert(std::string_view(kLost).size() < kLineRoom);

// Drivers that record rather than play keep their device open: reopening one starts a new
// recording (the disk driver truncates its file).
constexpr const char* kRecordingDrivers[] = {"disk"};
// Drivers whose devices SDL watches for hotplug on a thread that wakes ten times a second
// while the driver is up: at rest they are taken down with the device, so an idle form
// costs nothing, and set up again at the next opening.
constexpr const char* kPollingDrivers[] = {"alsa"};

struct Shared {
  PortWriteQueue<1024> writes;                // program thread -> callback (the keeper drains
                                              // it while no device is open)
  std::atomic<bool> silenced{false};          // ending and stop signals: the output stays 0
  std::atomic<bool> restart_timeline{false};  // keeper (an opening) and resume -> callback
  std::atomic<bool> open_requested{false};    // program thread -> keeper: a write waits
  std::atomic<bool> device_open{false};       // keeper: a device is playing
  std::atomic<bool> had_sound{false};         // keeper: a device has opened in this run
  std::atomic<bool> closing{false};           // callback -> keeper: long silent, close it
  std::atomic<int64_t> quiet_samples{0};      // callback: how long the output has been silent
  std::atomic<int64_t> last_request_ns{0};    // callback: when the device last asked for samples
  std::atomic<bool> stopping{false};          // finish() -> keeper
  std::counting_semaphore<> keeper_wake{0};
  std::binary_semaphore keeper_done{0};  // keeper -> finish(): every SDL call is over
};
Shared shared;

struct ProgramSide {
  speaker::PcSpeakerModel ports;  // the program's view of the ports, which port_read answers
  bool started = false;
  std::thread keeper;
  int saved_stderr = -1;  // the real stderr while the sound library's is /dev/null
};
ProgramSide program;

struct KeeperSide {
  std::unique_ptr<speaker::ServerStream> stream;  // the server's own, where one is reached
  const speaker::SdlAudio* sdl = nullptr;         // loaded by the keeper; nullptr: not installed
  bool driver_up = false;
  SDL_AudioDeviceID device = 0;
  bool device_may_close = true;  // false for recording drivers
  int64_t last_failure_ns = -kRetryAfterNs;
  bool lost = false;    // a device went away, or failed to open after one had played
  bool failed = false;  // no driver, or no device, has come up
};
KeeperSide keeper;

// Only the callback touches these, and the keeper while no device is open.
struct CallbackSide {
  std::optional<speaker::StreamRenderer> stream;
  int64_t stream_samples = 0;  // the device's stream so far: the next block's first sample
  speaker::BlockTimeline timeline{kSampleRateHz};
  int block_samples = speaker::kBlockSamples;  // what the device obtained
  int64_t least_delay_ns = 0;                  // for that block
  int64_t needed_delay_ns = 0;                 // the most a block of this opening needed
  bool starting = false;                       // the device is filling its buffer: no timeline yet
  int64_t previous_request_ns = 0;
  int64_t stream_delay_ns = 0;  // through a server's own stream: how far sound trails writes
  speaker::DeviceTimeReading last_reading;  // and the latest reading it gave
};
CallbackSide callback;

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t device_block_ns() { return speaker::block_ns(callback.block_samples, kSampleRateHz); }

// The delay the device has shown it needs: a block and the margin, more when its requests
// have come early, within reason.
int64_t steady_delay_ns() {
  return std::clamp(callback.needed_delay_ns + speaker::kDelayMarginNs, callback.least_delay_ns,
                    kMostDelayNs);
}

// The first block after an opening trails real time by the steady delay, or by more when
// writes have waited for the device to open, so that no tone loses its beginning.
void start_timeline(int64_t now_ns) {
  int64_t delay_ns = steady_delay_ns();
  if (const StampedPortWrite* oldest = shared.writes.front()) {
    const int64_t waited_ns = now_ns - oldest->time_ns + device_block_ns();
    delay_ns = std::clamp(waited_ns, delay_ns, kLongestCatchUpNs);
  }
  callback.timeline.restart(now_ns, delay_ns);
}

// A device fills its buffer first, asking for blocks back to back; those blocks are silence,
// and the timeline starts at the first request that comes a while after the one before. So
// the fill never squeezes the clock time of a tone, and the first tone keeps its length.
bool buffer_filled(int64_t now_ns) {
  const bool spaced = now_ns - callback.previous_request_ns >= device_block_ns() / 2;
  callback.previous_request_ns = now_ns;
  return spaced;
}

// Once the speaker has rested a while, a change of the delay skips or repeats only the
// silence between passes, never the moment between two tones: the catch-up of an opening
// gives way to the steady delay, and a delay the device has shown it needs is taken up.
void settle_delay() {
  const int64_t steady_ns = steady_delay_ns();
  if (std::abs(callback.timeline.delay_ns() - steady_ns) > kDelayStepNs) {
    callback.timeline.set_delay(steady_ns);
  }
}

// SDL never says when a sample is heard, so this output works the device time reading out
// for itself: the block's window of clock time, from the timeline's pace fit, is heard a
// steady delay after it.
speaker::DeviceTimeReading guessed_reading(speaker::ClockWindow window, int samples) {
  return {callback.stream_samples, window.begin_ns + callback.timeline.delay_ns(),
          static_cast<double>(window.end_ns - window.begin_ns) / samples};
}

int16_t to_s16(float sample) {
  return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Counts how long the output has been silent; once it has been for a while, wakes the keeper
// to close the device. Reset before any write is taken, so finish() never sees a stale count.
void note_quiet(bool quiet, int samples) {
  if (!quiet) {
    shared.quiet_samples.store(0, std::memory_order_release);
    return;
  }
  const int64_t quiet_samples = shared.quiet_samples.load(std::memory_order_relaxed) + samples;
  shared.quiet_samples.store(quiet_samples, std::memory_order_release);
  if (quiet_samples >= kIdleSamples && keeper.device_may_close && !shared.closing.exchange(true)) {
    shared.keeper_wake.release();
  }
}

// Renders the block the device asked for, in chunks the renderer takes at once.
void render_block(int16_t* out, const speaker::DeviceTimeReading& reading, int64_t delay_ns,
                  int samples) {
  float rendered[speaker::StreamRenderer::kMaxBlockSamples];
  for (int done = 0; done < samples;) {
    const int chunk = std::min(samples - done, speaker::StreamRenderer::kMaxBlockSamples);
    callback.stream->render(shared.writes, reading, delay_ns,
                            {callback.stream_samples + done, chunk}, rendered);
    for (int i = 0; i < chunk; ++i) out[done + i] = to_s16(rendered[i]);
    done += chunk;
  }
}

// A block the device asks for while the callback's thread waits behind a busy desktop's
// other work is played late or not at all. SDL raises its own audio thread where the system
// lets it, but some drivers call back on the server library's thread, left at normal
// priority (PipeWire's: with every core busy it lost whole cycles). It renders one block a
// call and sleeps between calls. Once an opening, as each opening calls back on a new
// thread. (Raising the keeper instead, so that every thread it starts inherits the
// niceness, made PipeWire's pulse layer drop single blocks now and then, idle.)
void put_callback_thread_ahead() { speaker::put_this_thread_ahead(); }

// Whether this block is silence without a timeline: signals, a device about to close (new
// writes then wait for the next opening, which plays them whole), or a buffer filling.
bool block_stays_silent(int64_t now_ns) {
  if (shared.silenced.load(std::memory_order_relaxed) || shared.closing.load()) return true;
  if (shared.restart_timeline.exchange(false)) {
    put_callback_thread_ahead();
    callback.starting = true;
    callback.previous_request_ns = now_ns;
    return true;
  }
  if (!callback.starting) return false;
  if (!buffer_filled(now_ns)) return true;
  callback.starting = false;
  start_timeline(now_ns);
  return false;
}

// SDL's audio callback.
void fill_block(void*, Uint8* stream, int length_bytes) {
  const int samples = length_bytes / static_cast<int>(sizeof(int16_t));
  const int64_t now_ns = monotonic_now_ns();
  shared.last_request_ns.store(now_ns, std::memory_order_relaxed);
  if (block_stays_silent(now_ns)) {
    memset(stream, 0, static_cast<size_t>(length_bytes));
    callback.stream_samples += samples;
    return;
  }
  const bool was_at_rest = callback.stream->renderer().silent() && shared.writes.empty();
  const speaker::ClockWindow window = callback.timeline.next_block(now_ns, samples, was_at_rest);
  // The delay that would have ended this window at the moment it was rendered. Kept up
  // all the time: a device that asks for three blocks at once only now and then would
  // otherwise play a write a block late each time.
  callback.needed_delay_ns =
      std::max(callback.needed_delay_ns, callback.timeline.delay_ns() + window.end_ns - now_ns);
  if (!shared.writes.empty()) note_quiet(false, 0);
  render_block(reinterpret_cast<int16_t*>(stream), guessed_reading(window, samples),
               callback.timeline.delay_ns(), samples);
  callback.stream_samples += samples;
  const bool at_rest = callback.stream->renderer().silent() && shared.writes.empty();
  if (at_rest && now_ns - callback.stream->last_write_ns() >= kSettleAfterNs) settle_delay();
  note_quiet(at_rest, samples);
}

// ---- Through a server's own stream ------------------------------------------------------
//
// The server says when each block's first sample will be heard, so the writes are placed by
// that reading and nothing is fitted or guessed. The delay is the most the stream keeps
// buffered plus the margin, more once a block has shown it needs more; a write that comes
// after its moment (the first after a rest, while the server starts the stream again) plays
// at once, and the writes after it as late, until the speaker rests.

int64_t stream_steady_delay_ns() {
  return std::clamp(callback.needed_delay_ns + speaker::kDelayMarginNs, callback.least_delay_ns,
                    kMostDelayNs);
}

void fill_stream_block(void*, int16_t* out, int samples,
                       std::optional<speaker::DeviceTimeReading> reading) {
  const int64_t now_ns = monotonic_now_ns();
  shared.last_request_ns.store(now_ns, std::memory_order_relaxed);
  if (shared.restart_timeline.exchange(false)) callback.starting = true;
  // Silence while signals keep it silent, before the stream rests, and until the server
  // knows when the stream plays: the writes wait.
  if (shared.silenced.load(std::memory_order_relaxed) || shared.closing.load() ||
      (callback.starting && !reading)) {
    memset(out, 0, static_cast<size_t>(samples) * sizeof(int16_t));
    callback.stream_samples += samples;
    return;
  }
  // Between two readings that disagree, the last one that held goes on at the nominal rate.
  if (reading) {
    callback.last_reading = *reading;
    callback.stream_samples = reading->sample;
  }
  const speaker::DeviceTimeReading& now_reading = callback.last_reading;
  const int64_t end_heard_ns =
      now_reading.heard_ns +
      speaker::block_ns(static_cast<int>(callback.stream_samples - now_reading.sample) + samples,
                        kSampleRateHz);
  // The delay that would have ended this block's clock time at the moment it was rendered.
  callback.needed_delay_ns = std::max(callback.needed_delay_ns, end_heard_ns - now_ns);
  if (callback.starting) {
    callback.starting = false;
    callback.stream_delay_ns = stream_steady_delay_ns();
  }
  if (!shared.writes.empty()) note_quiet(false, 0);
  render_block(out, now_reading, callback.stream_delay_ns, samples);
  callback.stream_samples += samples;
  const bool at_rest = callback.stream->renderer().silent() && shared.writes.empty();
  if (at_rest && now_ns - callback.stream->last_write_ns() >= kSettleAfterNs) {
    callback.stream_delay_ns = stream_steady_delay_ns();
  }
  note_quiet(at_rest, samples);
}

// ---- The keeper -------------------------------------------------------------------------

bool driver_among(const char* driver, std::span<const char* const> drivers) {
  for (const char* listed : drivers) {
    if (driver != nullptr && strcmp(driver, listed) == 0) return true;
  }
  return false;
}

// Whether the user has named an SDL driver (SDL_AUDIODRIVER): then SDL plays, through it.
bool sdl_driver_named() {
  const char* named = getenv("SDL_AUDIODRIVER");
  return named != nullptr && named[0] != '\0';
}

// The drivers tried, in order, when the user names none and no server's own stream was
// reached: PipeWire before ALSA (which reaches PipeWire only through a plugin a system may
// lack; SDL's own order has ALSA first), then ALSA for a system without a server. A
// PulseAudio server has been played to already through our own stream, and PipeWire's
// pulse layer is left for PipeWire itself.
constexpr const char* kDriverOrder[] = {"pipewire", "alsa", "sndio", "dsp"};
constexpr const char* kUsersDriver[] = {nullptr};  // SDL reads SDL_AUDIODRIVER itself

std::span<const char* const> drivers_to_try() {
  return sdl_driver_named() ? std::span<const char* const>(kUsersDriver) : kDriverOrder;
}

// The servers whose own stream is tried before SDL, in order.
using MakeServerStream = std::unique_ptr<speaker::ServerStream> (*)();
constexpr MakeServerStream kServerStreams[] = {speaker::make_pipewire_stream,
                                               speaker::make_pulse_stream};

// A stream of the session's server, connected and paused; false where none answers.
bool connect_stream() {
  if (sdl_driver_named()) return false;
  for (MakeServerStream make : kServerStreams) {
    std::unique_ptr<speaker::ServerStream> stream = make();
    if (!stream->open(fill_stream_block, nullptr)) continue;
    keeper.stream = std::move(stream);
    callback.least_delay_ns = keeper.stream->buffer_ns() + speaker::kDelayMarginNs;
    callback.needed_delay_ns = 0;
    return true;
  }
  return false;
}

bool bring_up(const char* driver) {
  keeper.driver_up = keeper.sdl->audio_init(driver) == 0;
  if (keeper.driver_up)
    keeper.device_may_close = !driver_among(keeper.sdl->current_driver(), kRecordingDrivers);
  return keeper.driver_up;
}

// A driver whose server went away stays broken: it is set up anew at the next opening.
void take_down_driver() {
  if (keeper.driver_up) keeper.sdl->audio_quit();
  keeper.driver_up = false;
}

// At start: the server's own stream, paused; or else SDL2 loaded, and the first driver that
// comes up (a server answers), without opening a device.
bool set_up_driver() {
  if (connect_stream()) return true;
  keeper.sdl = speaker::load_sdl_audio();
  if (keeper.sdl == nullptr) return false;
  for (const char* driver : drivers_to_try()) {
    if (bring_up(driver)) return true;
  }
  return false;
}

// Writes made while no device can play them would only play late, at a later opening.
void discard_writes() {
  while (shared.writes.front() != nullptr) shared.writes.pop();
  callback.stream.emplace();
}

void note_failure() {
  keeper.lost = keeper.lost || shared.had_sound.load();
  keeper.failed = true;
  keeper.last_failure_ns = monotonic_now_ns();
  take_down_driver();
  discard_writes();
  shared.open_requested.store(false);
}

// The device's block, and the delay it calls for, come from what it obtained.
bool open_device() {
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = static_cast<Uint16>(speaker::block_samples_for(keeper.sdl->current_driver()));
  wanted.callback = fill_block;
  SDL_AudioSpec obtained{};
  keeper.device =
      keeper.sdl->open_device(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (keeper.device == 0) return false;
  callback.block_samples = obtained.samples;
  callback.least_delay_ns = speaker::least_delay_ns(obtained.samples, kSampleRateHz);
  callback.needed_delay_ns = 0;
  shared.quiet_samples.store(0);
  shared.closing.store(false);
  shared.restart_timeline.store(true);
  shared.last_request_ns.store(monotonic_now_ns());
  shared.device_open.store(true);
  shared.open_requested.store(false);
  shared.had_sound.store(true);
  keeper.sdl->pause_device(keeper.device, 0);
  return true;
}

// The stream from the start on: the first write plays as soon as the server hears of it.
void start_stream() {
  shared.quiet_samples.store(0);
  shared.closing.store(false);
  shared.restart_timeline.store(true);
  shared.last_request_ns.store(monotonic_now_ns());
  shared.device_open.store(true);
  shared.open_requested.store(false);
  shared.had_sound.store(true);
  keeper.stream->play();
}

// The server's stream, connected already or now; or else SDL's driver already up, or the
// first whose device opens.
void try_to_open() {
  if (monotonic_now_ns() - keeper.last_failure_ns < kRetryAfterNs) {
    discard_writes();
    shared.open_requested.store(false);
    return;
  }
  if (keeper.stream != nullptr || connect_stream()) {
    start_stream();
    return;
  }
  if (keeper.sdl == nullptr) keeper.sdl = speaker::load_sdl_audio();
  if (keeper.sdl == nullptr) {
    note_failure();
    return;
  }
  if (keeper.driver_up && open_device()) return;
  take_down_driver();
  for (const char* driver : drivers_to_try()) {
    if (!bring_up(driver)) continue;
    if (open_device()) return;
    take_down_driver();
  }
  note_failure();
}

// The server's stream is only paused: it starts again within a round trip.
void close_device() {
  if (keeper.stream != nullptr) {
    keeper.stream->rest();
  } else {
    keeper.sdl->close_device(keeper.device);
    keeper.device = 0;
  }
  shared.device_open.store(false);
}

// A device SDL has given up on, or one that has stopped asking for samples (its server gone
// or hung).
bool device_lost() {
  if (keeper.stream != nullptr) {
    if (keeper.stream->lost()) return true;
  } else if (keeper.sdl->device_status(keeper.device) == SDL_AUDIO_STOPPED) {
    return true;
  }
  return monotonic_now_ns() - shared.last_request_ns.load(std::memory_order_relaxed) >
         kSilentDeviceNs;
}

void lose_device() {
  close_device();
  keeper.stream.reset();
  keeper.lost = true;
  take_down_driver();
  discard_writes();
}

// Sleeps until woken; while a device is open, also wakes now and then to watch it.
void wait_for_work() {
  if (shared.device_open.load()) {
    shared.keeper_wake.try_acquire_for(kWatchInterval);
  } else {
    shared.keeper_wake.acquire();
  }
}

// After a close it looks at the queue once more, since a write may have come in while the
// device still counted as open.
void keep_device() {
  callback.stream.emplace();  // its step table takes milliseconds to build
  keeper.failed = !set_up_driver();
  while (!shared.stopping.load()) {
    wait_for_work();
    if (shared.stopping.load()) break;
    if (shared.device_open.load()) {
      if (shared.closing.load()) {
        close_device();
        if (keeper.driver_up && driver_among(keeper.sdl->current_driver(), kPollingDrivers)) {
          take_down_driver();
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
      } else if (device_lost()) {
        lose_device();
      }
    }
    if (!shared.device_open.load() && (shared.open_requested.load() || !shared.writes.empty())) {
      try_to_open();
    }
  }
  if (shared.device_open.load()) close_device();
  keeper.stream.reset();
  take_down_driver();
  if (keeper.sdl != nullptr) keeper.sdl->thread_cleanup();  // its error messages
  shared.keeper_done.release();
}

// What the line at exit says, if anything; once the keeper is done.
const char* problem_of_the_run() {
  if (keeper.lost) return kLost;
  if (!shared.had_sound.load() && keeper.failed) return kNoDevice;
  return nullptr;
}

// ---- The program's side -----------------------------------------------------------------

// finish() waits for this: every write taken and its sound played out of the device.
bool sound_drained() {
  if (shared.silenced.load(std::memory_order_relaxed)) return true;
  if (!shared.device_open.load()) return shared.writes.empty() || !shared.open_requested.load();
  return shared.writes.empty() &&
         shared.quiet_samples.load(std::memory_order_acquire) >= kDrainedSamples;
}

void sleep_ms(int ms) {
  const timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

// Present only in a build with a sanitizer's runtime: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

void send_sanitizer_reports_to(int fd) {
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  }
}

// The sound libraries report to stderr, which is the terminal the form is on: for the run,
// their stderr is /dev/null, and the program's own messages wait for the end. A sanitizer's
// report still reaches the real stderr.
void quiet_library_output() {
  program.saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (program.saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  if (null_fd >= 0) close(null_fd);
  if (program.saved_stderr >= 0) send_sanitizer_reports_to(program.saved_stderr);
}

void restore_stderr() {
  if (program.saved_stderr < 0) return;
  dup2(program.saved_stderr, STDERR_FILENO);
  send_sanitizer_reports_to(STDERR_FILENO);
  close(program.saved_stderr);
  program.saved_stderr = -1;
}

// SDL2 asks a PulseAudio server (PipeWire's pulse layer too) for a buffer of one block,
// which runs dry on a loaded desktop; libpulse's own setting gives the server a longer one
// while the callback still renders a block at a time. A user's own setting stands. Set
// before the keeper thread exists: the environment is not safe to change beside readers.
// Only for SDL's own PulseAudio driver, which plays only where the user names it: our own
// stream chooses its buffer itself.
void ask_for_server_buffer() {
  if (sdl_driver_named()) setenv("PULSE_LATENCY_MSEC", speaker::kPulseBufferMs, 0);
}

}  // namespace

void emulated_speaker_start() {
  if (program.started) return;
  ask_for_server_buffer();
  shared.silenced.store(false);
  shared.stopping.store(false);
  shared.had_sound.store(false);
  keeper = KeeperSide{};
  quiet_library_output();
  program.keeper = std::thread(keep_device);
  program.started = true;
}

void emulated_speaker_finish(std::string& problem) {
  if (!program.started) return;
  for (int waited_ms = 0; waited_ms < kFinishTimeoutMs && !sound_drained();
       waited_ms += kFinishPollMs) {
    if (!shared.device_open.load() && waited_ms >= kOpeningWaitMs) break;
    sleep_ms(kFinishPollMs);
  }
  shared.stopping.store(true);
  shared.keeper_wake.release();
  if (shared.keeper_done.try_acquire_for(kKeeperExitWait)) {
    program.keeper.join();
    if (const char* trouble = problem_of_the_run()) problem = trouble;
  } else {
    // Still inside the sound library, waiting on a server: the process ends without it.
    program.keeper.detach();
    problem = shared.had_sound.load() ? kLost : kNoAnswer;
  }
  restore_stderr();
  program.started = false;
}

void emulated_speaker_silence_now() { shared.silenced.store(true, std::memory_order_relaxed); }

// The silenced blocks took no writes and kept no time: the timeline starts anew, rather than
// squeezing the whole stop into one block.
void emulated_speaker_resume_now() {
  shared.restart_timeline.store(true);
  shared.silenced.store(false);
}

uint8_t port_read(uint16_t port) { return program.ports.read(port); }

void port_write(uint16_t port, uint8_t value) {
  program.ports.write(port, value);
  if (!program.started) return;
  shared.writes.push_keeping_state({monotonic_now_ns(), port, value},
                                   [] { return program.ports.state_writes(); });
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!shared.device_open.load() && !shared.open_requested.exchange(true)) {
    shared.keeper_wake.release();
  }
}
