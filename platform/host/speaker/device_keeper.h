// The emulated speaker's device keeper: a thread of ours that makes every call into the
// sound libraries. It connects the desktop server's own stream, paused (server_stream.h),
// or else sets an SDL driver up, off the program's start-up path, so the form never waits
// for a sound server; starts the stream (opens SDL's device) when a write waits for it;
// pauses it (closes SDL's, which keeps waking its audio thread even while paused) after a
// second of silence, or lets it go when it is lost; and notes what went wrong, for one
// line at exit. Between events it sleeps on the handoff's semaphore.
#pragma once

#include <memory>
#include <span>

#include "platform/host/speaker/server_stream.h"

namespace host_speaker {

// Makes a stream of one kind of server, not yet opened.
using MakeServerStream = std::unique_ptr<speaker::ServerStream> (*)();

// The kinds of server's stream the keeper tries, in order: the desktop's servers (PipeWire's,
// then PulseAudio's) unless changed here, before the speaker starts (a test's fake server).
void use_server_streams(std::span<const MakeServerStream> kinds);

// The keeper thread's body: returns once the handoff says `stopping`.
void keep_device();

// Once the keeper has returned: what the line at exit says (after "tones: "), if anything.
const char* problem_of_the_run();

// While the keeper is still inside the sound library, waiting on a server, at exit.
const char* problem_while_stuck();

}  // namespace host_speaker
