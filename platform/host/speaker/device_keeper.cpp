#include "platform/host/speaker/device_keeper.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "platform/host/speaker/sdl_audio.h"
#include "platform/host/speaker/sdl_callback.h"
#include "platform/host/speaker/server_stream.h"
#include "platform/host/speaker/sound_output_timing.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "platform/host/speaker/stream_callback.h"

namespace host_speaker {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(200);  // an open device is checked
constexpr int64_t kSilentDeviceNs = 1'000'000'000;  // an open device asking nothing is lost
constexpr int64_t kRetryAfterNs = 1'000'000'000;    // after a failed opening, tones stay silent
constexpr int64_t kAwakeNs = 1'000'000'000;         // the stream stays awake this long after a key
// While the user is at the form and no server's stream is connected (the server restarted,
// or came up after the program), a server is looked for at most this often.
constexpr int64_t kLookForServerNs = 250'000'000;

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

// The servers whose own stream is tried first, in order, unless the user names an SDL
// driver: PipeWire's (which serves its pulse layer's desktops too), then PulseAudio's.
constexpr MakeServerStream kServerStreams[] = {speaker::make_pipewire_stream,
                                               speaker::make_pulse_stream};
std::span<const MakeServerStream> server_streams = kServerStreams;
constexpr size_t kMostServerStreams = 4;

// The drivers tried, in order, when the user names none (SDL_AUDIODRIVER) and no server's
// own stream was reached: PipeWire before ALSA (which reaches PipeWire only through a plugin
// a system may lack; SDL's own order has ALSA first), then ALSA for a system without a
// server. A PulseAudio server has been played to already through our own stream.
constexpr const char* kDriverOrder[] = {"pipewire", "alsa", "sndio", "dsp"};
constexpr const char* kUsersDriver[] = {nullptr};  // SDL reads SDL_AUDIODRIVER itself

// The keeper's own; read by others only once it has returned (problem_of_the_run).
struct KeeperSide {
  std::unique_ptr<speaker::ServerStream> stream;  // the server's own, where one answered
  MakeServerStream stream_kind = nullptr;         // which of kServerStreams made `stream`
  bool awake = false;                             // `stream` runs silent, for the user
  int64_t last_look_ns = -kLookForServerNs;       // when a server was last looked for
  // The way that played in this run, tried first (and alone, for SDL) at every opening
  // after: the kind of server's stream, or else SDL and its driver.
  MakeServerStream played_stream = nullptr;
  bool sdl_played = false;
  const char* sdl_played_driver = nullptr;  // one of kDriverOrder; nullptr: the user's
  const speaker::SdlAudio* sdl = nullptr;   // loaded by the keeper; nullptr: not installed
  bool driver_up = false;
  SDL_AudioDeviceID device = 0;
  bool device_may_close = true;  // false for recording drivers
  int64_t last_failure_ns = -kRetryAfterNs;
  bool lost = false;    // a device went away, or failed to open after one had played
  bool failed = false;  // no driver, or no device, has come up
};
KeeperSide keeper;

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

std::span<const char* const> drivers_to_try() {
  return sdl_driver_named() ? std::span<const char* const>(kUsersDriver) : kDriverOrder;
}

// On the server library's thread: the stream is lost, playing or paused.
void tell_keeper_stream_lost() { handoff.keeper_wake.release(); }

// The kinds of server's stream to try, the one that played in this run first.
std::span<const MakeServerStream> streams_to_try(std::span<MakeServerStream> order) {
  const auto end = std::copy(server_streams.begin(), server_streams.end(), order.begin());
  std::stable_partition(order.begin(), end,
                        [](MakeServerStream kind) { return kind == keeper.played_stream; });
  return order.first(static_cast<size_t>(end - order.begin()));
}

// A stream of the session's server, connected and paused; false where none answers, and
// where SDL has been the way of this run. The callback learns, once a connection, the most
// the stream keeps buffered ahead: the least delay that plays no write late.
bool connect_stream() {
  if (sdl_driver_named() || keeper.sdl_played) return false;
  keeper.last_look_ns = monotonic_now_ns();
  // A flag left by a stream lost before its first block would have the new stream's first
  // block read `opening` while it is written below.
  handoff.new_opening.store(false);
  MakeServerStream order[kMostServerStreams];
  for (MakeServerStream make : streams_to_try(order)) {
    std::unique_ptr<speaker::ServerStream> stream = make();
    if (!stream->open(fill_stream_block, nullptr, tell_keeper_stream_lost)) continue;
    keeper.stream = std::move(stream);
    keeper.stream_kind = make;
    keeper.awake = false;
    const int64_t buffer_samples = keeper.stream->buffer_ns() * kSampleRateHz / 1'000'000'000;
    handoff.opening = {static_cast<int>(buffer_samples), true};
    handoff.new_opening.store(true);
    return true;
  }
  return false;
}

bool bring_up(const char* driver) {
  keeper.driver_up = keeper.sdl->audio_init(driver) == 0;
  if (keeper.driver_up) {
    keeper.device_may_close = !driver_among(keeper.sdl->current_driver(), kRecordingDrivers);
  }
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

// Writes made while no device can play them would only play late, at a later opening. No
// device is open, so the queue's consumer side is the keeper's.
void discard_writes() {
  while (handoff.writes.front() != nullptr) handoff.writes.pop();
  handoff.output.emplace();
}

void note_failure() {
  keeper.lost = keeper.lost || handoff.had_sound.load();
  keeper.failed = true;
  keeper.last_failure_ns = monotonic_now_ns();
  take_down_driver();
  discard_writes();
  handoff.open_requested.store(false);
}

// Before a device plays (SDL's unpaused, a stream started): the callback starts its timeline
// afresh, and the rest see a device open.
void tell_playing() {
  handoff.quiet_samples.store(0);
  handoff.closing.store(false);
  handoff.restart_timeline.store(true);
  handoff.last_request_ns.store(monotonic_now_ns());
  handoff.device_open.store(true);
  handoff.open_requested.store(false);
  handoff.had_sound.store(true);
}

// The device's block, and the delay it calls for, come from what it obtained. SDL opens a
// device paused: the callback's first block comes after what it is told here.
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
  if (keeper.played_stream == nullptr && !sdl_driver_named()) {
    keeper.sdl_played = true;
    for (const char* driver : kDriverOrder) {
      if (driver_among(keeper.sdl->current_driver(), {&driver, 1})) {
        keeper.sdl_played_driver = driver;
      }
    }
  }
  handoff.opening = {obtained.samples, keeper.device_may_close};
  handoff.new_opening.store(true);
  tell_playing();
  keeper.sdl->pause_device(keeper.device, 0);
  return true;
}

// The stream from the start on: the first write plays as soon as the server has the stream
// running again, a round trip and a few of its cycles.
void start_stream() {
  tell_playing();
  keeper.awake = false;
  handoff.stream_awake.store(false);
  keeper.played_stream = keeper.stream_kind;
  keeper.stream->play();
}

// The driver whose device played in this run, tried before the others.
bool open_through_played_driver() {
  if (keeper.sdl_played_driver == nullptr || !bring_up(keeper.sdl_played_driver)) return false;
  if (open_device()) return true;
  take_down_driver();
  return false;
}

// The server's stream, connected already or now; or else SDL's driver already up, or the
// first whose device opens.
void try_to_open() {
  if (monotonic_now_ns() - keeper.last_failure_ns < kRetryAfterNs) {
    discard_writes();
    handoff.open_requested.store(false);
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
  if (open_through_played_driver()) return;
  for (const char* driver : drivers_to_try()) {
    if (!bring_up(driver)) continue;
    if (open_device()) return;
    take_down_driver();
  }
  note_failure();
}

bool user_active() { return monotonic_now_ns() - handoff.active_ns.load() < kAwakeNs; }

// The stream running silent, so that the next tone has it started already; or paused.
void wake_stream() {
  keeper.awake = true;
  handoff.stream_awake.store(true);
  keeper.stream->wake();
}

void pause_stream() {
  keeper.awake = false;
  handoff.stream_awake.store(false);
  keeper.stream->rest();
}

// The server's stream is only paused: it starts again within a round trip.
void close_device() {
  if (keeper.stream != nullptr) {
    pause_stream();
  } else {
    keeper.sdl->close_device(keeper.device);
    keeper.device = 0;
  }
  handoff.device_open.store(false);
}

// At rest: the device closed or the stream paused, and a driver that would keep waking
// taken down.
void rest_device() {
  if (keeper.stream != nullptr && user_active()) {
    // The user is still at the form: the stream runs on, silent, for the next tone.
    handoff.device_open.store(false);
    wake_stream();
    return;
  }
  close_device();
  if (keeper.driver_up && driver_among(keeper.sdl->current_driver(), kPollingDrivers)) {
    take_down_driver();
  }
}

// A stream or device its server dropped, one SDL has given up on, or one that has stopped
// asking for samples (its server gone or hung).
bool device_lost() {
  if (keeper.stream != nullptr) {
    if (keeper.stream->lost()) return true;
  } else if (keeper.sdl->device_status(keeper.device) == SDL_AUDIO_STOPPED) {
    return true;
  }
  return monotonic_now_ns() - handoff.last_request_ns.load(std::memory_order_relaxed) >
         kSilentDeviceNs;
}

void lose_device() {
  close_device();
  keeper.stream.reset();
  handoff.stream_awake.store(false);
  keeper.lost = true;
  take_down_driver();
  discard_writes();
}

// A paused stream that its server dropped (restarted, or gone): let go, and made again at
// once where the server is back already, or else as the user comes back to the form, or at
// the next tone. Nothing was heard missing: the exit says nothing of it.
void drop_resting_stream() {
  keeper.stream.reset();
  keeper.awake = false;
  handoff.stream_awake.store(false);
  connect_stream();
}

// The user at the form: the stream kept awake while they are, then paused; a server that
// has come back, or up since the program started, connected to.
void follow_the_user() {
  handoff.activity_noted.store(false);
  const bool active = user_active();
  if (active && keeper.stream == nullptr &&
      monotonic_now_ns() - keeper.last_look_ns >= kLookForServerNs) {
    connect_stream();
  }
  if (keeper.stream == nullptr) return;
  if (active && !keeper.awake) {
    wake_stream();
  } else if (!active && keeper.awake) {
    pause_stream();
    // A key that came meanwhile saw the stream awake, and did not wake the keeper.
    if (user_active()) wake_stream();
  }
}

// Sleeps until woken; while a device is open, also wakes now and then to watch it; while
// the stream is awake, wakes when the user has been away long enough to pause it.
void wait_for_work() {
  if (handoff.device_open.load()) {
    handoff.keeper_wake.try_acquire_for(kWatchInterval);
  } else if (keeper.awake) {
    const int64_t left_ns = handoff.active_ns.load() + kAwakeNs - monotonic_now_ns();
    handoff.keeper_wake.try_acquire_for(
        std::chrono::nanoseconds(std::max<int64_t>(left_ns, 1'000'000)));
  } else {
    handoff.keeper_wake.acquire();
  }
}

}  // namespace

void use_server_streams(std::span<const MakeServerStream> kinds) {
  server_streams = kinds.first(std::min(kinds.size(), kMostServerStreams));
}

// After a close it looks at the queue once more, since a write may have come in while the
// device still counted as open.
void keep_device() {
  keeper = KeeperSide{};
  handoff.output.emplace();  // its step table takes milliseconds to build
  keeper.failed = !set_up_driver();
  while (!handoff.stopping.load()) {
    wait_for_work();
    if (handoff.stopping.load()) break;
    if (handoff.device_open.load()) {
      if (handoff.closing.load()) {
        rest_device();
        std::atomic_thread_fence(std::memory_order_seq_cst);
      } else if (device_lost()) {
        lose_device();
      }
    } else if (keeper.stream != nullptr && keeper.stream->lost()) {
      drop_resting_stream();
    }
    if (!handoff.device_open.load() && (handoff.open_requested.load() || !handoff.writes.empty())) {
      try_to_open();
    } else if (!handoff.device_open.load()) {
      follow_the_user();
    }
  }
  if (handoff.device_open.load()) close_device();
  keeper.stream.reset();
  take_down_driver();
  if (keeper.sdl != nullptr) keeper.sdl->thread_cleanup();  // its error messages
  handoff.keeper_done.release();
}

const char* problem_of_the_run() {
  if (keeper.lost) return kLost;
  if (!handoff.had_sound.load() && keeper.failed) return kNoDevice;
  return nullptr;
}

const char* problem_while_stuck() { return handoff.had_sound.load() ? kLost : kNoAnswer; }

}  // namespace host_speaker
