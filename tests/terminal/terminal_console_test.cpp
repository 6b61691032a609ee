// The terminal console's keyboard side on a pseudo-terminal of its own: how much it reads
// of what waits, and how a sequence cut at the end of a read is finished.
#include "platform/host/terminal/terminal_console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/monotonic_clock.h"

namespace {

struct LeftWith {
  int status;
};

// The console on a pseudo-terminal in raw mode as its standard input; the test writes
// what the user types to the other side.
class ConsoleOnPty : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&typist_, &terminal_, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(terminal_, &modes), 0);
    cfmakeraw(&modes);
    ASSERT_EQ(tcsetattr(terminal_, TCSANOW, &modes), 0);
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(terminal_, STDIN_FILENO), STDIN_FILENO);
  }

  void TearDown() override {
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
    close(terminal_);
    if (typist_ >= 0) close(typist_);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(typist_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The kernel moves the bytes across in its own time: all of them are there first.
    while (unread_bytes() < static_cast<int>(bytes.size())) std::this_thread::yield();
  }

  // What the kernel holds that the console has not read.
  int unread_bytes() const {
    int count = 0;
    ioctl(terminal_, FIONREAD, &count);
    return count;
  }

  // The window closed: the terminal's other side gone.
  void close_window() {
    close(typist_);
    typist_ = -1;
  }

  // The status the console left with, or -1 when it did not leave.
  template <typename Act>
  static int status_left_with(Act act) {
    try {
      act();
    } catch (const LeftWith& left) {
      return left.status;
    }
    return -1;
  }

  TerminalConsole console{[](int status) { throw LeftWith{status}; }, "tones"};

 private:
  int typist_ = -1;
  int terminal_ = -1;
  int saved_stdin_ = -1;
};

// One pass of a pasted tune, five bytes: a digit and PgDn. A read of any length ends
// inside some of them, between Esc and the rest of the sequence.
constexpr char kPass[] = "1\x1b[6~";
constexpr int kPasses = 400;  // 2000 bytes: less than the kernel's buffer holds

std::string pasted_tune() {
  std::string bytes;
  for (int i = 0; i < kPasses; ++i) bytes += kPass;
  return bytes;
}

TEST_F(ConsoleOnPty, ReadsOnlyWhatItNeedsForTheNextKey) {
  type(pasted_tune());
  ASSERT_TRUE(console.key_waiting());
  EXPECT_GT(unread_bytes(), 0) << "it read everything there was, to hold it itself";
  EXPECT_EQ(console.wait_key(), keys::from_character('1'));
}

// The program busy between the keys it takes (playing tones), long past the lone-Esc wait:
// a sequence cut at the end of one read still meets its end in the next.
TEST_F(ConsoleOnPty, ASequenceCutByAReadIsFinishedAfterTheProgramWasBusy) {
  type(pasted_tune());
  std::vector<Key> taken;
  for (int i = 0; i < 2 * kPasses; ++i) {
    if (i % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(console.key_waiting()) << "after " << i << " keys";
    taken.push_back(console.wait_key());
  }
  std::vector<Key> typed;
  for (int i = 0; i < kPasses; ++i) typed.insert(typed.end(), {'1', keys::kPageDown});
  EXPECT_EQ(taken, typed);
  EXPECT_FALSE(console.key_waiting());
}

TEST_F(ConsoleOnPty, ALoneEscLastOfAllIsDecidedByTheWait) {
  type("7\x1b");
  ASSERT_TRUE(console.key_waiting());
  EXPECT_EQ(console.wait_key(), keys::from_character('7'));
  ASSERT_TRUE(console.key_waiting()) << "the wait runs in key_waiting, 25 ms at most";
  EXPECT_EQ(console.wait_key(), keys::kEscape);
}

// Whether it waits for a key or draws a frame, a console whose window was closed ends the
// program as a hang-up does, whatever else might notice it first.
TEST_F(ConsoleOnPty, AClosedWindowEndsTheProgramWithTheHangUpStatus) {
  close_window();
  EXPECT_EQ(status_left_with([this] { console.wait_key(); }), TerminalConsole::kHangUpStatus);
  // The frame goes to the closed terminal; the test's own output is put back after it.
  const int own_output = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(STDIN_FILENO, STDOUT_FILENO), STDOUT_FILENO);
  const int status = status_left_with([this] { console.present(Screen{}); });
  dup2(own_output, STDOUT_FILENO);
  close(own_output);
  EXPECT_EQ(status, TerminalConsole::kHangUpStatus);
}

// The clock a lone Esc is timed by counts what passed, bracketed by the system's own readings
// (a microsecond either way for the rounding): a clock that ran backwards within a second
// would hold a lone Esc until the next second came, and take Esc and a 5 typed well after
// it for Alt-5.
TEST(ConsoleClock, AdvancesByJustTheTimeThatPassed) {
  const auto system_us = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  };
  for (int i = 0; i < 3; ++i) {
    const double outer_from = system_us();
    const int64_t from = host_clock::monotonic_now_ns() / 1000;
    const double inner_from = system_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double inner_to = system_us();
    const int64_t to = host_clock::monotonic_now_ns() / 1000;
    const double outer_to = system_us();
    EXPECT_GE(static_cast<double>(to - from), inner_to - inner_from - 1.0);
    EXPECT_LE(static_cast<double>(to - from), outer_to - outer_from + 1.0);
  }
}

}  // namespace
