// A playback stream of the desktop's own sound server, spoken to natively: 48000 Hz, mono,
// signed 16-bit, a buffer of a size we choose. Unlike SDL2, such a server tells, for every
// block it asks for, when that block's first sample will be heard; the output places the
// port writes by that reading and guesses nothing. At rest the stream stays connected but
// paused (corked), which costs no CPU and no wakeups and starts again within a server round
// trip, where closing and opening again would take a tenth of a second through PipeWire.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>

#include "speaker/sample_rate.h"
#include "speaker/write_placement.h"

namespace speaker {

// The stream's rate: the renderer's.
constexpr int kStreamRateHz = static_cast<int>(kSampleRateHz);

class ServerStream {
 public:
  // Fills `samples` (`count` of them), the next block of the stream; `reading` is for its
  // first sample, none while the server does not know yet (the stream is starting). Called
  // on the server library's thread, one block at a time.
  using Render = void (*)(void* context, int16_t* samples, int count,
                          std::optional<DeviceTimeReading> reading);
  // Called on the server library's thread once the stream is lost (the server went away or
  // dropped it), playing or paused: whoever keeps the stream makes it again in time.
  using LostNotice = void (*)();

  virtual ~ServerStream() = default;

  // Connects to the session's server and opens the stream paused; false, with everything
  // let go, where there is no such server or it refuses. Blocks for a server round trip.
  virtual bool open(Render render, void* context, LostNotice lost_notice) = 0;
  // Starts the stream playing (rendering), keeps it running silent without rendering
  // (awake: the server's graph runs at the stream's cycle and its time readings hold, so
  // the first block played has a reading at once), or pauses it; none waits for the server.
  virtual void play() = 0;
  virtual void wake() = 0;
  virtual void rest() = 0;
  // The server went away or dropped the stream: close() it. Any thread.
  virtual bool lost() const = 0;
  virtual void close() = 0;

  // The server's name for the log, and the most the stream asks to be buffered ahead:
  // the least delay behind real time that never plays a write late. Valid once open.
  virtual const char* name() const = 0;
  virtual int64_t buffer_ns() const = 0;
};

// The desktop's servers this build speaks to natively, in the order they are tried; each
// library is loaded at run time, and one missing is skipped.
std::unique_ptr<ServerStream> make_pipewire_stream();
std::unique_ptr<ServerStream> make_pulse_stream();

}  // namespace speaker
