// The user's terminal as the program holds it: checked, put in raw mode and
// given back, written to in whole frames, and told of signals through a
// self-pipe. One terminal per process (standard input and output), so its
// state is kept here where signal handlers can reach it.
#pragma once

#include <string>
#include <string_view>

namespace terminal {

// The form uses rows 0 to 8 and 23 only, so 80 x 24 is enough.
constexpr int kMinimumRows = 24;
constexpr int kMinimumColumns = 80;

struct Size {
  int rows;
  int columns;
};

// Standard input and output are one terminal, at least 80 x 24.
bool check_terminal(std::string& problem);

// The terminal's size now; false when it cannot be asked.
bool current_size(Size& size);

// Whether the terminal sends what lies beyond ASCII as UTF-8, as the user's locale says
// (LC_ALL, LC_CTYPE, LANG, as for any program). A locale named but not installed here still
// names its encoding; none at all (C, POSIX) is ASCII, and the terminal sends a byte a key.
bool sends_utf8();

// Raw mode: every key arrives as bytes at once (Ctrl-C, Ctrl-S, Ctrl-Z and
// Ctrl-\ included, none of them a signal), output goes out as written. Where the
// terminal's terminfo entry says how, its keypad and cursor keys are also made to
// send what the entry says they send (smkx), and are put back (rmkx) with the modes.
bool enter_raw_mode(std::string& problem);

// Raw mode again after the process was stopped and continued, the keypad with it;
// nothing once leave_raw_mode has been called. Async-signal-safe.
bool take_raw_mode_back();

// Normal attribute, cursor on row 23 column 0 (below the form, which stays
// on screen), the keypad as the user had it, and the modes the terminal had
// before. Async-signal-safe.
void restore_now();

// Undoes enter_raw_mode: the terminal is restored and stays so.
void leave_raw_mode();

// Writes all of `bytes`, through partial writes and interruptions; false
// when the terminal is gone.
bool write_all(std::string_view bytes);

// The self-pipe: signal handlers post one byte an event, the main flow
// polls the read end.
enum class Event : char { kResized = 'w', kContinued = 'c' };
bool open_event_pipe(std::string& problem);
void close_event_pipe();
int event_pipe_fd();
void post_event(Event event);  // async-signal-safe

}  // namespace terminal
