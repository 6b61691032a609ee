// What the emulated speaker's three threads hand each other, and nothing else:
// - the program's thread writes ports (emulated_speaker.cpp);
// - the device keeper makes every call into the sound library (device_keeper.cpp);
// - the library's audio thread runs the callback, which renders (stream_callback.cpp for a
//   server's own stream, sdl_callback.cpp for SDL2's).
// Each keeps the rest of its state to itself. Every field here says who writes it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <optional>
#include <semaphore>

#include "platform/host/monotonic_clock.h"
#include "speaker/speaker_output.h"

namespace host_speaker {

// The device plays at the rate the renderer makes its samples.
constexpr int kSampleRateHz = static_cast<int>(speaker::kSampleRateHz);

// What the keeper tells the callback of an opening, before the device is unpaused (so
// before its first callback, which reads it once `new_opening` says so).
struct Opening {
  // How far ahead of its sound the device asks for samples: the block SDL obtained, or
  // the most a server's stream keeps buffered ahead.
  int ahead_samples = 0;
  bool may_close = true;  // false for drivers that record: reopening one starts anew
};

struct Handoff {
  speaker::PortWrites writes;  // program thread -> the queue's consumer
  // The queue's consumer side: the callback while a device is open, the keeper while none
  // is (it discards what no device can play, and renews the output there, as its
  // renderer's step table takes milliseconds to build).
  std::optional<speaker::SpeakerOutput> output;

  Opening opening;                            // keeper, while no device is open
  std::atomic<bool> new_opening{false};       // keeper -> callback: take `opening`
  std::atomic<bool> restart_timeline{false};  // keeper (an opening) and resume -> callback
  std::atomic<bool> silenced{false};          // ending and stop signals: the output stays 0
  std::atomic<bool> open_requested{false};    // program thread -> keeper: a write waits
  std::atomic<bool> device_open{false};       // keeper: a device is playing
  std::atomic<bool> had_sound{false};         // keeper: a device has opened in this run
  std::atomic<bool> closing{false};           // callback -> keeper: long silent, close it
  std::atomic<int64_t> quiet_samples{0};      // callback: how long the output has been silent
  std::atomic<int64_t> last_request_ns{0};    // callback: when the device last asked for samples
  std::atomic<bool> stopping{false};          // program thread (finish) -> keeper
  // The user at the form (a key, the form shown): the server's stream is kept awake until a
  // while after, so the first tone needs no start of the stream or of the server's graph.
  std::atomic<int64_t> active_ns{0};         // program thread: the user's latest activity
  std::atomic<bool> activity_noted{false};   // program thread -> keeper: look at active_ns
  std::atomic<bool> stream_awake{false};     // keeper: the stream runs silent, awake
  std::counting_semaphore<> keeper_wake{0};  // anyone -> keeper
  std::binary_semaphore keeper_done{0};      // keeper -> finish: every library call is over
};
extern Handoff handoff;

using host_clock::monotonic_now_ns;

}  // namespace host_speaker
