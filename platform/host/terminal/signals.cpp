#include "platform/host/terminal/signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "platform/host/terminal/terminal.h"

namespace {

void (*silence)() = nullptr;  // the speaker's async-signal-safe off switch
void (*resume)() = nullptr;   // ... and its way back after a stop

void end_by_signal(int signal_number) {
  terminal::restore_now();
  if (silence != nullptr) silence();
  _exit(128 + signal_number);
}

void stop_by_signal(int) {
  const int saved_errno = errno;
  terminal::restore_now();
  if (silence != nullptr) silence();
  raise(SIGSTOP);
  // Continued. Raw mode and the speaker come back here, since the main flow may
  // be in a tone's busy-wait; it redraws the screen when it next waits for a key.
  terminal::take_raw_mode_back();
  if (resume != nullptr) resume();
  errno = saved_errno;
}

void note_continue(int) { terminal::post_event(terminal::Event::kContinued); }
void note_resize(int) { terminal::post_event(terminal::Event::kResized); }

struct Disposition {
  int signal_number;
  void (*handler)(int);
  int flags;  // SA_RESTART where the main flow carries on afterwards
};

constexpr Disposition kDispositions[] = {
    {SIGTERM,  end_by_signal,  0         },
    {SIGHUP,   end_by_signal,  0         },
    {SIGINT,   end_by_signal,  0         },
    {SIGQUIT,  end_by_signal,  0         },
    {SIGTSTP,  stop_by_signal, SA_RESTART},
    {SIGCONT,  note_continue,  SA_RESTART},
    {SIGWINCH, note_resize,    SA_RESTART},
};

struct sigaction previous[std::size(kDispositions)];
int installed = 0;  // how many of kDispositions are in place

}  // namespace

bool install_signal_handlers(void (*silence_speaker)(), void (*resume_speaker)(),
                             std::string& problem) {
  silence = silence_speaker;
  resume = resume_speaker;
  for (const Disposition& disposition : kDispositions) {
    struct sigaction action = {};
    action.sa_handler = disposition.handler;
    action.sa_flags = disposition.flags;
    // Nothing else runs while a handler restores the terminal.
    sigfillset(&action.sa_mask);
    if (sigaction(disposition.signal_number, &action, &previous[installed]) != 0) {
      problem = "cannot install signal handlers";
      restore_signal_handlers();
      return false;
    }
    ++installed;
  }
  return true;
}

void restore_signal_handlers() {
  while (installed > 0) {
    --installed;
    sigaction(kDispositions[installed].signal_number, &previous[installed], nullptr);
  }
}
