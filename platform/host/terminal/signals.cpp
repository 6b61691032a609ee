#include "platform/host/terminal/signals.h"

#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "platform/host/terminal/terminal.h"

namespace {

void (*silence)() = nullptr;  // the speaker's async-signal-safe off switch
void (*resume)() = nullptr;   // ... and its way back after a stop

// Every signal whose default action ends the process (SIGKILL apart, which cannot be
// caught); the real-time signals, whose numbers are known only at run time, come too.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};

// The signals the CPU raises for a faulting instruction, which runs again on return.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct sigaction previous[NSIG];  // each handled signal's disposition before the run
int installed[NSIG];              // the signals handled, in the order they were taken
int installed_count = 0;

bool raised_by_a_fault(int signal_number, const siginfo_t* info) {
  if (info->si_code <= 0) return false;  // sent by a process: kill, raise, sigqueue
  for (int fault : kFaultSignals) {
    if (fault == signal_number) return true;
  }
  return false;
}

void end_by_signal(int signal_number, siginfo_t* info, void*) {
  terminal::restore_now();
  if (silence != nullptr) silence();
  if (raised_by_a_fault(signal_number, info)) {
    // The instruction faults again on return and meets what it would have met.
    sigaction(signal_number, &previous[signal_number], nullptr);
    return;
  }
  _exit(128 + signal_number);
}

// A continue that comes before the stop handler has stopped the process would be lost (the
// kernel acts on a continue when it is sent, so the stop that follows would last for ever),
// so it jumps past the stop instead. The handler starts with SIGCONT blocked, so that a
// continue sent while the kernel was still entering it waits until the jump is ready, and
// unblocks it then: a pending continue is taken at that moment, a later one at once.
sigjmp_buf past_the_stop;
volatile sig_atomic_t stop_under_way = 0;

void let_continues_in() {
  sigset_t continue_only;
  sigemptyset(&continue_only);
  sigaddset(&continue_only, SIGCONT);
  sigprocmask(SIG_UNBLOCK, &continue_only, nullptr);
}

void stop_by_signal(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (sigsetjmp(past_the_stop, 1) == 0) {
    stop_under_way = 1;
    let_continues_in();
    terminal::restore_now();
    if (silence != nullptr) silence();
    // kill rather than raise: raise blocks every signal around its system call, and a
    // continue held back there would be discarded by the stop it then sends. What is left
    // is a continue sent while this very call is entering the kernel.
    kill(getpid(), SIGSTOP);
  }
  // The jump brought back the handler's own mask, SIGCONT blocked again.
  stop_under_way = 0;
  // Continued. Raw mode and the speaker come back here, since the main flow may be in a
  // tone's busy-wait; it redraws the screen when it next waits for a key.
  terminal::take_raw_mode_back();
  if (resume != nullptr) resume();
  errno = saved_errno;
}

void note_continue(int, siginfo_t*, void*) {
  terminal::post_event(terminal::Event::kContinued);
  if (stop_under_way) siglongjmp(past_the_stop, 1);
}

void note_resize(int, siginfo_t*, void*) { terminal::post_event(terminal::Event::kResized); }

// The main thread is told of a hang-up by a signal nothing else sends it: SIGURG comes for a
// socket's urgent data, and the program opens no socket. One from anywhere but this process
// is ignored, as by default.
constexpr int kHangUpNotice = SIGURG;
pthread_t main_thread;  // where the handlers run: the thread that installed them

void end_on_notice(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TKILL || info->si_pid != getpid()) return;
  terminal::restore_now();
  if (silence != nullptr) silence();
  _exit(128 + SIGHUP);
}

struct Disposition {
  int signal_number;
  void (*handler)(int, siginfo_t*, void*);
  int flags;  // SA_RESTART where the main flow carries on afterwards
};

// Job control, resizes and the hang-up notice: taken whatever their disposition was.
constexpr Disposition kAlwaysTaken[] = {
    {SIGTSTP,       stop_by_signal, SA_RESTART},
    {SIGCONT,       note_continue,  SA_RESTART},
    {SIGWINCH,      note_resize,    SA_RESTART},
    {kHangUpNotice, end_on_notice,  SA_RESTART},
};

bool install(const Disposition& disposition) {
  struct sigaction action = {};
  action.sa_sigaction = disposition.handler;
  action.sa_flags = disposition.flags | SA_SIGINFO;
  sigfillset(&action.sa_mask);  // nothing else runs while a handler works on the terminal
  const int signal_number = disposition.signal_number;
  if (sigaction(signal_number, &action, &previous[signal_number]) != 0) return false;
  installed[installed_count++] = signal_number;
  return true;
}

// An ending signal ignored from the start is left so: whoever started the program asked
// for that.
bool install_ending(int signal_number) {
  struct sigaction current = {};
  if (sigaction(signal_number, nullptr, &current) != 0) return false;
  if (current.sa_handler == SIG_IGN) return true;
  return install({signal_number, end_by_signal, 0});
}

bool install_all() {
  for (const Disposition& disposition : kAlwaysTaken) {
    if (!install(disposition)) return false;
  }
  for (int signal_number : kEndingSignals) {
    if (!install_ending(signal_number)) return false;
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    if (!install_ending(signal_number)) return false;
  }
  return true;
}

// Every handled signal but the faults, which a thread must be able to take itself.
sigset_t signals_to_hold_back() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < installed_count; ++i) sigaddset(&set, installed[i]);
  for (int fault : kFaultSignals) sigdelset(&set, fault);
  return set;
}

}  // namespace

bool install_signal_handlers(void (*silence_speaker)(), void (*resume_speaker)(),
                             std::string& problem) {
  silence = silence_speaker;
  resume = resume_speaker;
  main_thread = pthread_self();
  // Held back by whoever started the program, the notice would wait for ever.
  sigset_t notice;
  sigemptyset(&notice);
  sigaddset(&notice, kHangUpNotice);
  pthread_sigmask(SIG_UNBLOCK, &notice, nullptr);
  if (install_all()) return true;
  problem = "cannot install signal handlers";
  restore_signal_handlers();
  return false;
}

void restore_signal_handlers() {
  while (installed_count > 0) {
    const int signal_number = installed[--installed_count];
    sigaction(signal_number, &previous[signal_number], nullptr);
  }
}

void end_by_hang_up() { pthread_kill(main_thread, kHangUpNotice); }

bool with_signals_held_back(bool (*start)(std::string& problem), std::string& problem) {
  const sigset_t held = signals_to_hold_back();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  const bool started = start(problem);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}
