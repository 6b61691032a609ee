// The watch for the terminal's hang-up: a thread asleep in poll() on standard input, woken
// by nothing but a hang-up (it asks for no input), so it costs no CPU and no wake-ups while
// the form waits or a tone plays. A hang-up ends the program at once, the way SIGHUP does,
// even in the middle of a tone's busy-wait: the kernel signals only the terminal's session
// leader, and one that survives the hang-up (a wrapper that ignores it) passes nothing on.
#pragma once

#include <string>

namespace terminal {

// Starts the watch; the signal handlers must be in place. Start it with the handled signals
// held back, so that they never reach its thread.
bool start_hang_up_watch(std::string& problem);

// Ends the watch and waits for its thread.
void stop_hang_up_watch();

}  // namespace terminal
