// Stop and continue with the program's own handlers, in a child process for each case. The
// speaker's off and on switches the handlers call are the test's hooks: the off switch runs
// inside the stop handler just before it stops the process, so a continue sent from there
// arrives at the one moment the storm of the end-to-end case can only hope to hit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/host/terminal/signals.h"

namespace {

constexpr int kDeadlineMs = 10000;

int report_fd = -1;  // the child's end of the pipe its hooks and its main flow write to

void report(char what) { [[maybe_unused]] const ssize_t written = write(report_fd, &what, 1); }

// The child's hooks: 's' for each silencing, 'r' for each resume.
bool continue_inside_the_stop = false;
void silence_hook() {
  report('s');
  if (continue_inside_the_stop) kill(getpid(), SIGCONT);
}
void resume_hook() { report('r'); }

struct StopCase {
  const char* what;
  bool continue_inside_the_stop;  // else the parent continues the stopped child
  const char* reports;            // what the child reports, in order; 'e' is its end
};

const StopCase kStopCases[] = {
    {"a continue sent after the stop",                                    false, "sre"},
    {"a continue sent while the handler is still on its way to the stop", true,  "sre"},
};

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Every child stops itself with SIGTSTP, as Ctrl-Z at a shell would; once it runs again it
// takes one more continue, which must find no stop under way, then ends with status 0.
[[noreturn]] void child(const StopCase& c) {
  continue_inside_the_stop = c.continue_inside_the_stop;
  std::string problem;
  if (!install_signal_handlers(silence_hook, resume_hook, problem)) _exit(100);
  kill(getpid(), SIGTSTP);
  kill(getpid(), SIGCONT);
  report('e');
  _exit(0);
}

TEST(JobControl, AStoppedProgramRunsAgainOnEveryContinue) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.what);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      report_fd = pipe_ends[1];
      child(c);
    }
    close(pipe_ends[1]);

    int status = 0;
    bool stopped = false;
    for (const int64_t deadline = monotonic_ms() + kDeadlineMs;;) {
      const pid_t waited = waitpid(pid, &status, WUNTRACED | WNOHANG);
      if (waited == pid && WIFSTOPPED(status)) {
        stopped = true;
        if (c.continue_inside_the_stop) break;  // left stopped: the continue was lost
        kill(pid, SIGCONT);
        continue;
      }
      if (waited == pid || monotonic_ms() > deadline) break;
      usleep(1000);
    }
    if (!WIFEXITED(status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_EQ(stopped, !c.continue_inside_the_stop);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    std::string reports;
    char byte;
    while (read(pipe_ends[0], &byte, 1) == 1) reports += byte;
    close(pipe_ends[0]);
    EXPECT_EQ(reports, c.reports);
  }
}

}  // namespace
