// Every signal that ends the program, sent in the middle of a tone, leaves the real speaker
// silent on each of the three ways in, and so does a hang-up of the terminal that no signal
// reports: the real speaker layer, the program's own signal handlers and its hang-up watch,
// in a child process for each case (the signal or the hang-up ends it), against the fake
// system, whose calls reach the test through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host_speaker.h"
#include "platform/host/pcspkr/real_speaker.h"
#include "platform/host/terminal/hang_up_watch.h"
#include "platform/host/terminal/signals.h"
#include "tests/pcspkr/fake_system.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int kDeadlineMs = 5000;
constexpr int kCpuLimitDeadlineMs = 60000;  // for a child that must first use a CPU second

// Every signal whose default action ends a process, SIGKILL apart.
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGPOLL, SIGPWR,    SIGSYS};
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
  return signals;
}

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The lines a child's fake system logs, read as they come.
class CallLog {
 public:
  explicit CallLog(int fd) : fd_(fd) {}

  // Reads until a line equal to `line` has come; false at the end or the deadline.
  bool wait_for(const std::string& line) {
    for (;;) {
      for (; next_ < lines_.size(); ++next_) {
        if (lines_[next_] == line) return ++next_, true;
      }
      if (!read_more()) return false;
    }
  }

  // Every line from the last one waited for to the end of the log.
  Strings rest() {
    while (read_more()) {
    }
    return Strings(lines_.begin() + static_cast<ptrdiff_t>(next_), lines_.end());
  }

 private:
  bool read_more() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, kDeadlineMs) <= 0) return false;
    char bytes[512];
    const ssize_t count = read(fd_, bytes, sizeof bytes);
    if (count <= 0) return false;
    for (ssize_t i = 0; i < count; ++i) {
      if (bytes[i] != '\n') {
        partial_ += bytes[i];
        continue;
      }
      lines_.push_back(partial_);
      partial_.clear();
    }
    return true;
  }

  int fd_;
  std::string partial_;
  Strings lines_;
  size_t next_ = 0;
};

// How each way in shows that the tone is sounding, and what its stop is.
struct WayCase {
  pcspkr::Way way;
  const char* name;
  const char* sounding;  // the logged call that starts the tone
  Strings stop;          // the calls that must follow the signal
};

const WayCase kWayCases[] = {
    {pcspkr::Way::kEventDevice, "event device", "write 48",       {"write 48"}                       },
    {pcspkr::Way::kConsole,     "console",      "KIOCSOUND 2711", {"KIOCSOUND 0"}                    },
    {pcspkr::Way::kPorts,       "ports",        "outb 0x61 0x03", {"inb 0x61 0x03", "outb 0x61 0x00"}},
};

class EndingSignalTest : public ::testing::Test {
 protected:
  void SetUp() override { pcspkr::use_system_calls(FakeSystem::kCalls); }

  void TearDown() override {
    host_speaker_finish();
    pcspkr::use_system_calls(pcspkr::linux_system_calls());
  }

  void start_on(pcspkr::Way way) {
    fake.event_device_error = way == pcspkr::Way::kEventDevice ? 0 : EACCES;
    fake.console_sounds = way == pcspkr::Way::kConsole;
    fake.ioperm_allowed = way == pcspkr::Way::kPorts;
    std::string problem;
    ASSERT_EQ(host_speaker_start(problem), SpeakerStart::kReady) << problem;
    ASSERT_EQ(pcspkr::way_in_use(), way);
    fake.take_events();
  }

  // A child that installs the program's handlers, then plays a tone without end, or runs
  // `during_tone` once the speaker sounds. Returns its pid.
  static pid_t start_child(void (*during_tone)()) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    start_with_default_signals();
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The faults' default dispositions, so that a sanitizer's own handler is not what a fault
    // meets in the end.
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) signal(fault, SIG_DFL);
    std::string problem;
    if (!install_signal_handlers(host_speaker_silence_now, host_speaker_resume_now, problem)) {
      _exit(100);
    }
    sound_440_hz();
    if (during_tone != nullptr) during_tone();
    busy_wait_without_end();
  }

  // The program keeps a signal ignored that was ignored at its start, so the child starts
  // as from a shell with job control: every signal at its default and none blocked,
  // whatever the test runner was started with (nohup ignores HUP; a background job of a
  // shell without job control ignores INT and QUIT).
  static void start_with_default_signals() {
    for (int signal_number : ending_signals()) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  }

  // A tone that outlasts any test: BP's own busy-wait saturates at 2^31 - 1 passes, which a
  // fast core makes in a fifth of a second, sooner than a busy machine may send the signal.
  [[noreturn]] static void busy_wait_without_end() {
    for (;;) asm volatile("");
  }

  // The tone routine's writes for 440 Hz, up to the gate on.
  static void sound_440_hz() {
    port_write(pit::kCommandPort, pit::kChannel2SquareWave);
    port_write(pit::kChannel2Port, 0x97);
    port_write(pit::kChannel2Port, 0x0A);
    port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
  }

  // Waits for the child's end, killing it after the deadline; its wait status.
  static int end_of(pid_t pid, int deadline_ms = kDeadlineMs) {
    int status = 0;
    for (const int64_t deadline = monotonic_ms() + deadline_ms; monotonic_ms() < deadline;) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
  }

  struct ChildEnd {
    int status;                // the child's wait status
    Strings calls_after_tone;  // what its fake system was asked once the tone sounded
  };

  // With the fake system's calls logged: `start` a child on `way`, wait until its tone
  // sounds, `end` it, and wait for its end.
  template <typename Start, typename End>
  ChildEnd run_mid_tone(const WayCase& way, Start start, End end, int deadline_ms = kDeadlineMs) {
    start_on(way.way);
    int log[2];
    if (pipe2(log, O_CLOEXEC) != 0) return {-1, {"no pipe"}};
    fake.log_fd = log[1];
    const pid_t child = start();
    close(log[1]);
    fake.log_fd = -1;
    CallLog calls(log[0]);
    const bool sounded = calls.wait_for(way.sounding);
    if (sounded) end(child);
    const ChildEnd ended{end_of(child, deadline_ms), sounded ? calls.rest() : Strings{"no tone"}};
    close(log[0]);
    return ended;
  }

  // Starts on `way` a child that runs `during_tone` once its speaker sounds, and waits for
  // its end.
  ChildEnd run_child_on(const WayCase& way, void (*during_tone)(), int deadline_ms = kDeadlineMs) {
    return run_mid_tone(
        way, [during_tone] { return start_child(during_tone); }, [](pid_t) {}, deadline_ms);
  }

  // `start` a child, `end` it mid-tone, and expect it to leave with exit status `status`
  // once the way's stop, and nothing else, has been written.
  template <typename Start, typename End>
  void expect_stopped_mid_tone(const WayCase& way, Start start, End end, int status) {
    const bool events = way.way == pcspkr::Way::kEventDevice;
    const ChildEnd ended = run_mid_tone(way, start, [&](pid_t child) {
      if (events) fake.take_events();
      end(child);
    });
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == status)
        << "wait status " << ended.status;
    EXPECT_EQ(ended.calls_after_tone, way.stop);
    if (events) {
      EXPECT_EQ(fake.take_events(), (Strings{"tone 0", "report"}));
    }
    host_speaker_finish();
  }

  FakeSystem fake;
};

TEST_F(EndingSignalTest, EveryEndingSignalMidToneWritesTheStop) {
  for (const WayCase& way : kWayCases) {
    SCOPED_TRACE(way.name);
    for (int signal_number : ending_signals()) {
      SCOPED_TRACE(strsignal(signal_number));
      expect_stopped_mid_tone(
          way, [] { return start_child(nullptr); },
          [signal_number](pid_t child) { kill(child, signal_number); }, 128 + signal_number);
    }
  }
}

// Faults of the program's own, each with the code the kernel gives it: the handler must tell
// every one from a signal sent to the process, whatever the code.
void illegal_instruction() { __builtin_trap(); }

void read_unmapped_address() {
  // Far from zero, so that no null-pointer check takes it first.
  [[maybe_unused]] const int value = *reinterpret_cast<volatile int*>(uintptr_t{4096});
}

void write_read_only_page() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

struct FaultCase {
  const char* what;
  int signal_number;
  void (*fault)();
};

const FaultCase kFaultCases[] = {
    {"an illegal instruction (ILL_ILLOPN, code 2)",         SIGILL,  illegal_instruction  },
    {"a read of an unmapped address (SEGV_MAPERR, code 1)", SIGSEGV, read_unmapped_address},
    {"a write to a read-only page (SEGV_ACCERR, code 2)",   SIGSEGV, write_read_only_page },
};

// A fault silences the speaker too, then ends the process as it would have without the
// handler: by the signal itself.
TEST_F(EndingSignalTest, AFaultSilencesThenMeetsItsOwnDisposition) {
  for (const FaultCase& fault : kFaultCases) {
    SCOPED_TRACE(fault.what);
    static void (*current)() = nullptr;
    current = fault.fault;
    for (const WayCase& way : kWayCases) {
      SCOPED_TRACE(way.name);
      const ChildEnd end = run_child_on(way, [] { current(); });
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == fault.signal_number)
          << "wait status " << end.status;
      EXPECT_EQ(end.calls_after_tone, way.stop);
      if (way.way == pcspkr::Way::kEventDevice) {
        EXPECT_EQ(fake.take_events(), (Strings{"tone 440", "report", "tone 0", "report"}));
      }
      host_speaker_finish();
    }
  }
}

// Signals the kernel sends of itself (a CPU limit, a timer) carry a positive code like a
// fault's, but they are no fault: each ends the program as a sent one does.
void limit_cpu_time_to_one_second() {
  const rlimit one_second{1, RLIM_INFINITY};
  setrlimit(RLIMIT_CPU, &one_second);
}

void arm_timer(int which) {
  // Every 10 ms of wall-clock or of CPU time: a handler that let the first one go by would
  // meet the next with the default disposition.
  itimerval every_10_ms{};
  every_10_ms.it_value.tv_usec = 10000;
  every_10_ms.it_interval = every_10_ms.it_value;
  setitimer(which, &every_10_ms, nullptr);
}

struct KernelSignalCase {
  const char* what;
  int signal_number;
  void (*arm)();  // asks the kernel for the signal
};

const KernelSignalCase kKernelSignalCases[] = {
    {"the soft CPU limit", SIGXCPU,   limit_cpu_time_to_one_second     },
    {"a real-time timer",  SIGALRM,   [] { arm_timer(ITIMER_REAL); }   },
    {"a virtual timer",    SIGVTALRM, [] { arm_timer(ITIMER_VIRTUAL); }},
    {"a profiling timer",  SIGPROF,   [] { arm_timer(ITIMER_PROF); }   },
};

TEST_F(EndingSignalTest, ASignalTheKernelSendsIsNoFault) {
  for (const KernelSignalCase& c : kKernelSignalCases) {
    SCOPED_TRACE(c.what);
    static void (*current)() = nullptr;
    current = c.arm;
    // One way in is enough: what is tested is the handler's reading of the signal.
    const WayCase& ports = kWayCases[2];
    // A second of CPU time can take many more on a loaded machine.
    const ChildEnd end = run_child_on(
        ports,
        [] {
          current();
          for (;;) asm volatile("");  // the tone's busy-wait, using CPU time
        },
        kCpuLimitDeadlineMs);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 128 + c.signal_number)
        << "wait status " << end.status;
    EXPECT_EQ(end.calls_after_tone, ports.stop);
    host_speaker_finish();
  }
}

// A hang-up no signal reports: the terminal's master is closed under a child that reads
// nothing, since a tone plays, and leads no session that the kernel would signal. The watch
// ends it mid-tone as SIGHUP would, the stop written first.
TEST_F(EndingSignalTest, AHangUpMidToneWritesTheStop) {
  for (const WayCase& way : kWayCases) {
    SCOPED_TRACE(way.name);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal_path = ptsname(master);
    const auto start_watching_child = [&] {
      const pid_t pid = fork();
      if (pid != 0) return pid;
      close(master);
      const int terminal = open(terminal_path.c_str(), O_RDWR | O_NOCTTY);
      if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0) _exit(102);
      std::string problem;
      if (!install_signal_handlers(host_speaker_silence_now, host_speaker_resume_now, problem) ||
          !with_signals_held_back(terminal::start_hang_up_watch, problem)) {
        _exit(100);
      }
      sound_440_hz();
      busy_wait_without_end();
    };
    expect_stopped_mid_tone(
        way, start_watching_child, [master](pid_t) { close(master); }, 128 + SIGHUP);
  }
}

// The signal that carries the hang-up to the main thread means nothing from elsewhere: sent
// by another process, it is ignored, as by default, and the tone plays on until SIGTERM.
TEST_F(EndingSignalTest, TheHangUpNoticeFromAnotherProcessIsIgnored) {
  const auto notice_then_terminate = [](pid_t child) {
    kill(child, SIGURG);
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended by it, wait status " << status;
    kill(child, SIGTERM);
  };
  expect_stopped_mid_tone(
      kWayCases[2], [] { return start_child(nullptr); }, notice_then_terminate, 128 + SIGTERM);
}

}  // namespace
