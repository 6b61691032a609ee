// Signal dispositions for the run. Signals that end the program (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT from outside: the keyboard sends none in raw mode)
// restore the terminal, silence the speaker and end with 128 + the signal's
// number, in the handler itself: the main flow may be in a busy-wait for
// seconds. SIGTSTP gives the terminal back and stops; SIGCONT and SIGWINCH
// only post an event for the main flow.
#pragma once

#include <string>

// `silence_speaker` and `resume_speaker` must be async-signal-safe.
bool install_signal_handlers(void (*silence_speaker)(), void (*resume_speaker)(),
                             std::string& problem);

// The dispositions the program started with.
void restore_signal_handlers();
