// What the sound libraries get from the process around them, set by the program's thread
// around the run: their stderr, and their environment.
#pragma once

namespace host_speaker {

// The sound libraries report to stderr, which is the terminal the form is on: for the run,
// their stderr is /dev/null, and the program's own messages wait for the end. A
// sanitizer's report still reaches the real stderr.
void quiet_library_output();
void restore_stderr();

// SDL2 asks a PulseAudio server (PipeWire's pulse layer too) for a buffer of one block,
// which runs dry on a loaded desktop; libpulse's own setting gives the server a longer one
// while the callback still renders a block at a time. Only where the user names an SDL
// driver, the one way SDL's PulseAudio driver plays: our own stream, which reads the same
// setting, chooses its buffer itself. A user's own setting stands. Set before the keeper
// thread exists: the environment is not safe to change beside readers.
void ask_for_server_buffer();

}  // namespace host_speaker
