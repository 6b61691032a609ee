// Every signal that ends the program, sent in the middle of a tone, leaves the real speaker
// silent on each of the three ways in: the real speaker layer and the program's own signal
// handlers, in a child process for each signal (the signal ends it), against the fake
// system, whose calls reach the test through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host_speaker.h"
#include "platform/host/pcspkr/real_speaker.h"
#include "platform/host/terminal/signals.h"
#include "tests/pcspkr/fake_system.h"
#include "tone/bp.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int kDeadlineMs = 5000;
constexpr double kEndlessPasses = 1e18;  // a tone that outlasts any test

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
    std::string problem;
    if (!install_signal_handlers(host_speaker_silence_now, host_speaker_resume_now, problem)) {
      _exit(100);
    }
    if (during_tone != nullptr) {
      sound_440_hz();
      during_tone();
    } else {
      BP(standard_number(440), standard_number(kEndlessPasses));
    }
    _exit(101);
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

  static void sound_440_hz() {
    port_write(pit::kCommandPort, pit::kChannel2SquareWave);
    port_write(pit::kChannel2Port, 0x97);
    port_write(pit::kChannel2Port, 0x0A);
    port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
  }

  // Waits for the child's end, killing it after the deadline; its wait status.
  static int end_of(pid_t pid) {
    int status = 0;
    for (const int64_t deadline = monotonic_ms() + kDeadlineMs; monotonic_ms() < deadline;) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
  }

  FakeSystem fake;
};

TEST_F(EndingSignalTest, EveryEndingSignalMidToneWritesTheStop) {
  for (const WayCase& way : kWayCases) {
    SCOPED_TRACE(way.name);
    for (int signal_number : ending_signals()) {
      SCOPED_TRACE(strsignal(signal_number));
      start_on(way.way);
      int log[2];
      ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
      fake.log_fd = log[1];
      const pid_t child = start_child(nullptr);
      close(log[1]);
      fake.log_fd = -1;
      CallLog calls(log[0]);
      ASSERT_TRUE(calls.wait_for(way.sounding)) << "the tone never started";
      if (way.way == pcspkr::Way::kEventDevice) fake.take_events();
      kill(child, signal_number);
      const int status = end_of(child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number)
          << "wait status " << status;
      EXPECT_EQ(calls.rest(), way.stop);
      if (way.way == pcspkr::Way::kEventDevice) {
        EXPECT_EQ(fake.take_events(), (Strings{"tone 0", "report"}));
      }
      close(log[0]);
      host_speaker_finish();
    }
  }
}

// A fault of the program's own (here an illegal instruction) silences the speaker too, then
// ends the process as it would have without the handler: by the signal itself.
TEST_F(EndingSignalTest, AFaultSilencesThenMeetsItsOwnDisposition) {
  for (const WayCase& way : kWayCases) {
    SCOPED_TRACE(way.name);
    start_on(way.way);
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
    fake.log_fd = log[1];
    const pid_t child = start_child([] { __builtin_trap(); });
    close(log[1]);
    fake.log_fd = -1;
    CallLog calls(log[0]);
    ASSERT_TRUE(calls.wait_for(way.sounding)) << "the tone never started";
    const int status = end_of(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) << "wait status " << status;
    EXPECT_EQ(calls.rest(), way.stop);
    if (way.way == pcspkr::Way::kEventDevice) {
      EXPECT_EQ(fake.take_events(), (Strings{"tone 440", "report", "tone 0", "report"}));
    }
    close(log[0]);
    host_speaker_finish();
  }
}

}  // namespace
