// Signal dispositions for the run.
//
// Every signal whose default action would end the process ends it here, one way: the
// terminal restored, the speaker silenced, status 128 + the signal's number, all in the
// handler itself, since the main flow may be in a tone's busy-wait for seconds. A signal
// that was ignored when the program started stays ignored (nohup, a background job).
// A fault the program itself caused (SIGSEGV, SIGBUS, SIGILL, SIGFPE raised by the CPU)
// restores the terminal and silences the speaker too, then meets the disposition it had
// before, so it still dumps core or reaches a sanitizer's report.
//
// SIGTSTP gives the terminal back, silences the speaker and stops; a continue takes both
// back, however soon after the stop it comes, even before the stop itself. SIGCONT and
// SIGWINCH also post an event for the main flow.
//
// A hang-up that no signal reports (the kernel tells only the terminal's session leader, and
// one that survives it passes nothing on) ends the process the same way, through
// end_by_hang_up.
#pragma once

#include <string>

// `silence_speaker` and `resume_speaker` must be async-signal-safe.
bool install_signal_handlers(void (*silence_speaker)(), void (*resume_speaker)(),
                             std::string& problem);

// Ends the process as SIGHUP would: terminal restored as far as it goes, speaker silenced,
// status 129. Safe from any thread: the main thread, which may be in a tone's busy-wait, is
// made to do it itself, so that no port write of its own can follow the silence.
void end_by_hang_up();

// The dispositions the program started with.
void restore_signal_handlers();

// Runs `start` with every signal the handlers take held back in the calling thread. Threads
// started meanwhile inherit that mask and never take those signals, so each reaches the
// main thread, the one the handlers are written for.
bool with_signals_held_back(bool (*start)(std::string& problem), std::string& problem);
