// The terminal as the program leaves it, on a pseudo-terminal of a child process for each
// case: the keypad switched to transmit with raw mode and back on every way out, again on
// a continue, and the terminal's modes afterwards the ones it had before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/terminal/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminfo.h"
#include "tests/terminal/compiled_entry.h"

namespace {

constexpr char kTransmit[] = "\x1b[?1h\x1b=";
constexpr char kLocal[] = "\x1b[?1l\x1b>";
constexpr char kPark[] = "\x1b[0m\x1b[24;1H";  // the cursor below the form, as it is left
constexpr int kPollMs = 10000;

// An entry with nothing but smkx and rmkx.
std::string keypad_entry() {
  return compiled_entry({
      {terminal::capability::kKeypadTransmit, kTransmit},
      {terminal::capability::kKeypadLocal,    kLocal   }
  });
}

void silence() {}
void resume() {}

enum class WayOut { kLeave, kStopContinueLeave, kTerminated };

struct WayOutCase {
  const char* what;
  WayOut way;
  std::string written;  // all the program writes to the terminal
};

const WayOutCase kWaysOut[] = {
    {"left at the end",               WayOut::kLeave,             std::string{kTransmit} + kPark + kLocal},
    {"stopped, continued, then left", WayOut::kStopContinueLeave,
     std::string{kTransmit} + kPark + kLocal + kTransmit + kPark + kLocal                                },
    {"ended by a signal while raw",   WayOut::kTerminated,        std::string{kTransmit} + kPark + kLocal},
};

[[noreturn]] void child(int terminal_fd, WayOut way) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) dup2(terminal_fd, fd);
  std::string problem;
  if (!install_signal_handlers(silence, resume, problem)) _exit(100);
  if (!terminal::enter_raw_mode(problem)) _exit(101);
  if (way == WayOut::kTerminated) {
    kill(getpid(), SIGTERM);
    _exit(102);  // never reached: the handler ends it
  }
  if (way == WayOut::kStopContinueLeave) kill(getpid(), SIGTSTP);  // the parent continues it
  terminal::leave_raw_mode();
  _exit(0);
}

class KeypadModes : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tones-keypad-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/t");
    std::ofstream(folder_ + "/t/tones-test-keypad", std::ios::binary) << keypad_entry();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

// Reads what the child wrote until it has ended and nothing more comes.
std::string written_by(int master, pid_t pid, int& status) {
  std::string bytes;
  bool ended = false;
  for (;;) {
    const pid_t waited = ended ? 0 : waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (waited == pid && WIFSTOPPED(status)) kill(pid, SIGCONT);
    if (waited == pid && !WIFSTOPPED(status)) ended = true;
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, ended ? 0 : 5) <= 0) {
      if (ended) return bytes;
      continue;
    }
    char chunk[256];
    const ssize_t count = read(master, chunk, sizeof chunk);
    if (count <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(count));
  }
}

TEST_F(KeypadModes, TheKeypadIsPutBackAndTheModesAreAsBeforeOnEveryWayOut) {
  for (const WayOutCase& c : kWaysOut) {
    SCOPED_TRACE(c.what);
    int master = -1;
    int terminal_fd = -1;
    ASSERT_EQ(openpty(&master, &terminal_fd, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(terminal_fd, &before), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(master);
      for (int signal_number : {SIGTSTP, SIGCONT, SIGTERM}) signal(signal_number, SIG_DFL);
      setenv("TERMINFO", folder_.c_str(), 1);
      setenv("TERM", "tones-test-keypad", 1);
      child(terminal_fd, c.way);
    }
    int status = 0;
    const std::string written = written_by(master, pid, status);
    termios after{};
    ASSERT_EQ(tcgetattr(terminal_fd, &after), 0);
    close(master);
    close(terminal_fd);
    EXPECT_EQ(testing::PrintToString(written), testing::PrintToString(c.written));
    if (c.way == WayOut::kTerminated) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
}

}  // namespace
