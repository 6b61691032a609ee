// The watch for the terminal's hang-up, in a child process for each case, on a
// pseudo-terminal that is not its controlling terminal, so that no SIGHUP can tell it: the
// window closed in the middle of a tone's busy-wait ends the program at once with the
// speaker silenced; keys typed meanwhile neither end it nor wake the watch; and a watch
// that is stopped lets the program end.
#include "platform/host/terminal/hang_up_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/host/terminal/signals.h"

namespace {

constexpr int kDeadlineMs = 10000;
constexpr int kHangUpStatus = 128 + SIGHUP;

int report_fd = -1;  // the child's end of the pipe it reports on

void report(const std::string& what) {
  [[maybe_unused]] const ssize_t written = write(report_fd, what.data(), what.size());
}
void silence_hook() { report("s"); }
void resume_hook() {}

enum class Child {
  kBusyUntilHungUp,  // a tone's busy-wait, which reads no key
  kAsleepWithKeys,   // the form waiting, keys typed and unread: reports its CPU time
  kStopsTheWatch,    // the watch started and stopped, then the normal end
};

int64_t cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[noreturn]] void child(int terminal_fd, Child what) {
  dup2(terminal_fd, STDIN_FILENO);
  std::string problem;
  if (!install_signal_handlers(silence_hook, resume_hook, problem)) _exit(100);
  if (!with_signals_held_back(terminal::start_hang_up_watch, problem)) _exit(101);
  report("w");
  switch (what) {
    case Child::kBusyUntilHungUp:
      for (;;) asm volatile("");
    case Child::kAsleepWithKeys: {
      const int64_t from = cpu_us();
      usleep(300000);  // the parent types meanwhile
      report(std::to_string(cpu_us() - from) + ";");
      for (;;) pause();
    }
    case Child::kStopsTheWatch:
      terminal::stop_hang_up_watch();
      report("e");
      _exit(0);
  }
  _exit(102);
}

struct ChildRun {
  int status = -1;      // the child's wait status; -1 when it had to be killed
  std::string reports;  // what it reported, in order
};

// Runs the child on a fresh pseudo-terminal; once it watches, `act` gets the master side and
// a way to wait for a report, and the window is closed after it.
template <typename Act>
ChildRun run_child(Child what, Act act) {
  ChildRun run;
  int master = -1;
  int terminal_fd = -1;
  int pipe_ends[2];
  if (openpty(&master, &terminal_fd, nullptr, nullptr, nullptr) != 0 ||
      pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pseudo-terminal or pipe";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    close(pipe_ends[0]);
    report_fd = pipe_ends[1];
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    child(terminal_fd, what);
  }
  close(terminal_fd);
  close(pipe_ends[1]);
  const auto read_report = [&](int timeout_ms) {
    pollfd fd{pipe_ends[0], POLLIN, 0};
    char chunk[64];
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    const ssize_t count = read(pipe_ends[0], chunk, sizeof chunk);
    if (count <= 0) return false;
    run.reports.append(chunk, static_cast<size_t>(count));
    return true;
  };
  const auto wait_for_report = [&](char mark) {
    while (run.reports.find(mark) == std::string::npos && read_report(kDeadlineMs)) {
    }
  };
  wait_for_report('w');
  act(master, wait_for_report);
  close(master);
  for (int waited_ms = 0;; waited_ms += 10) {
    if (waitpid(pid, &run.status, WNOHANG) == pid) break;
    if (waited_ms > kDeadlineMs) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      run.status = -1;
      break;
    }
    usleep(10000);
  }
  while (read_report(0)) {
  }
  close(pipe_ends[0]);
  return run;
}

bool ended_with(const ChildRun& run, int status) {
  return run.status >= 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
}

TEST(HangUpWatch, AClosedWindowEndsATonesBusyWaitAtOnceWithTheSpeakerSilenced) {
  const ChildRun run = run_child(Child::kBusyUntilHungUp, [](int, auto&) {});
  EXPECT_TRUE(ended_with(run, kHangUpStatus)) << "wait status " << run.status;
  EXPECT_EQ(run.reports, "ws");
}

// The watch asks for no input: keys waiting for the form never wake it (a watch that woke
// for them would spin until the form read them), and never end the program.
TEST(HangUpWatch, KeysTypedAheadNeitherEndTheProgramNorWakeTheWatch) {
  const ChildRun run = run_child(Child::kAsleepWithKeys, [](int master, auto& wait_for_report) {
    ASSERT_EQ(write(master, "440\r", 4), 4);
    wait_for_report(';');
  });
  EXPECT_TRUE(ended_with(run, kHangUpStatus)) << "wait status " << run.status;
  ASSERT_EQ(run.reports.substr(0, 1), "w");
  const int64_t cpu_during_keys_us = std::stoll(run.reports.substr(1));
  EXPECT_LT(cpu_during_keys_us, 100000) << "the watch spun on the keys typed ahead";
  EXPECT_EQ(run.reports.back(), 's');
}

// The window stays open until the watch has been stopped: closed earlier, a watch still
// running would rightly end the program for the hang-up.
TEST(HangUpWatch, AStoppedWatchLetsTheProgramEnd) {
  const ChildRun run =
      run_child(Child::kStopsTheWatch, [](int, auto& wait_for_report) { wait_for_report('e'); });
  EXPECT_TRUE(ended_with(run, 0)) << "wait status " << run.status;
  EXPECT_EQ(run.reports, "we");
}

}  // namespace
