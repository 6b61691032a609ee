// The emulated PC speaker, the speaker layer of build/tones: the host's port seam
// (tone/ports.h) played through the sound card. Port writes are stamped with the monotonic
// clock and queued, without a lock or an allocation; the callback renders them a steady
// delay behind real time, so each edge lands at its true moment. The rooms, by job:
// - here, the program's thread: the ports, and the layer's start and finish;
// - device_keeper.cpp, the thread that makes every call into the sound library;
// - stream_callback.cpp and sdl_callback.cpp, the callback on the library's audio thread,
//   through a server's own stream (server_stream.h) or SDL2;
// - speaker_handoff.h, what they hand each other;
// - sound_library_setup.cpp, the libraries' stderr and environment.
// Without a sound device the program runs silently (the ports still behave) and says so
// at the end.
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/host/host_speaker.h"
#include "platform/host/speaker/device_keeper.h"
#include "platform/host/speaker/sound_library_setup.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "speaker/pc_speaker_model.h"
#include "tone/ports.h"

namespace host_speaker {

Handoff handoff;

}  // namespace host_speaker

namespace {

using host_speaker::handoff;

constexpr int64_t kDrainedSamples = host_speaker::kSampleRateHz / 10;  // silent this long:
                                                                       // all sound played
constexpr int kFinishTimeoutMs = 3000;  // finish never waits longer than this
constexpr int kOpeningWaitMs = 500;     // ... nor this for a device still opening
constexpr auto kKeeperExitWait = std::chrono::milliseconds(300);
// A layer started again after a finish that left its keeper behind waits this long for it:
// the keeper's last calls take the sound library down, which would take a new keeper's
// device with it.
constexpr auto kKeeperLeftBehindWait = std::chrono::seconds(10);
constexpr int kFinishPollMs = 5;

// The program thread's own.
struct ProgramSide {
  speaker::PcSpeakerModel ports;  // the program's view of the ports, which port_read answers
  bool started = false;
  bool keeper_left_behind = false;  // a finish let its keeper go while inside the library
  std::thread keeper;
  std::string problem;  // what kept the run silent, once finished
};
ProgramSide program;

// finish waits for this: every write taken and its sound played out of the device.
bool sound_drained() {
  if (handoff.silenced.load(std::memory_order_relaxed)) return true;
  if (!handoff.device_open.load()) return handoff.writes.empty() || !handoff.open_requested.load();
  return handoff.writes.empty() &&
         handoff.quiet_samples.load(std::memory_order_acquire) >= kDrainedSamples;
}

// What a run before this one in the same process left, which its keeper never took: writes
// a device still opening never played (finish stops waiting for one), and their request to
// open. A request left standing would keep every write after it from waking the new keeper.
// No keeper runs, so the queue's consumer side is this thread's.
void forget_the_last_run() {
  while (handoff.writes.front() != nullptr) handoff.writes.pop();
  handoff.open_requested.store(false);
  handoff.device_open.store(false);
}

void sleep_ms(int ms) {
  const timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

// The program runs without a sound device too (silently, saying so at exit): never a
// reason to refuse.
bool host_speaker_may_run(std::string&) { return true; }

// Starts at once; the sound device is found and opened on the keeper's thread, so nothing
// here waits for a sound server.
SpeakerStart host_speaker_start(std::string&) {
  if (program.started) return SpeakerStart::kReady;
  if (program.keeper_left_behind) {
    program.keeper_left_behind = !handoff.keeper_done.try_acquire_for(kKeeperLeftBehindWait);
  }
  if (!program.keeper_left_behind) forget_the_last_run();
  host_speaker::ask_for_server_buffer();
  handoff.silenced.store(false);
  handoff.stopping.store(false);
  handoff.had_sound.store(false);
  program.problem.clear();
  host_speaker::quiet_library_output();
  program.keeper = std::thread(host_speaker::keep_device);
  program.started = true;
  return SpeakerStart::kReady;
}

void host_speaker_finish() {
  if (!program.started) return;
  for (int waited_ms = 0; waited_ms < kFinishTimeoutMs && !sound_drained();
       waited_ms += kFinishPollMs) {
    if (!handoff.device_open.load() && waited_ms >= kOpeningWaitMs) break;
    sleep_ms(kFinishPollMs);
  }
  handoff.stopping.store(true);
  handoff.keeper_wake.release();
  if (handoff.keeper_done.try_acquire_for(kKeeperExitWait)) {
    program.keeper.join();
    if (const char* trouble = host_speaker::problem_of_the_run()) program.problem = trouble;
  } else {
    // Still inside the sound library, waiting on a server: the process ends without it.
    program.keeper.detach();
    program.keeper_left_behind = true;
    program.problem = host_speaker::problem_while_stuck();
  }
  host_speaker::restore_stderr();
  program.started = false;
}

std::string host_speaker_problem() { return program.problem; }

void host_speaker_silence_now() { handoff.silenced.store(true, std::memory_order_relaxed); }

// The silenced blocks took no writes and kept no time: the timeline starts anew, rather than
// squeezing the whole stop into one block.
void host_speaker_resume_now() {
  handoff.restart_timeline.store(true);
  handoff.silenced.store(false);
}

// A key, or the form shown: the keeper is woken only where the stream is neither playing nor
// awake already, so a burst of keys costs a coarse clock reading each (the monotonic clock
// as of the last tick: a few milliseconds do not matter to a second awake).
void host_speaker_user_active() {
  if (!program.started) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  handoff.active_ns.store(static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
  if (!handoff.device_open.load() && !handoff.stream_awake.load() &&
      !handoff.activity_noted.exchange(true)) {
    handoff.keeper_wake.release();
  }
}

uint8_t port_read(uint16_t port) { return program.ports.read(port); }

void port_write(uint16_t port, uint8_t value) {
  program.ports.write(port, value);
  if (!program.started) return;
  handoff.writes.push_keeping_state({host_speaker::monotonic_now_ns(), port, value},
                                    [] { return program.ports.state_writes(); });
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!handoff.device_open.load() && !handoff.open_requested.exchange(true)) {
    handoff.keeper_wake.release();
  }
}
