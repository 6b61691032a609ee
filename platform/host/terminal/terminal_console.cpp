#include "platform/host/terminal/terminal_console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/monotonic_clock.h"
#include "platform/host/terminal/terminal_keyboard.h"

namespace {

constexpr int kReadChunkBytes = 256;
constexpr int kWaitForever = -1;

// Rounded up, so a wake-up never comes before the decision is due.
int poll_timeout_ms(int64_t us) {
  return us < 0 ? kWaitForever : static_cast<int>((us + 999) / 1000);
}

bool big_enough(const terminal::Size& size) {
  return size.rows >= terminal::kMinimumRows && size.columns >= terminal::kMinimumColumns;
}

}  // namespace

TerminalConsole::TerminalConsole(Leave leave, std::string_view program)
    : leave_(leave),
      program_(program),
      decoder_(terminal::sends_utf8() ? InputEncoding::kUtf8 : InputEncoding::kEightBit,
               terminal::keyboard_of(terminal::own_terminfo_entry()).keys) {
  if (!terminal::current_size(size_)) size_ = {terminal::kMinimumRows, terminal::kMinimumColumns};
}

void TerminalConsole::present(const Screen& screen) {
  wanted_ = screen;
  presented_ = true;
  draw();
}

void TerminalConsole::draw() {
  if (!presented_) return;
  if (!big_enough(size_)) return show_too_small();
  const int visible_rows = std::min(size_.rows, kScreenRows);
  Frame frame = render_frame(shown_, wanted_, state_, visible_rows);
  if (!terminal::write_all(frame.bytes)) hang_up();
  shown_ = wanted_;
  state_ = frame.state;
}

// In place of the form until the terminal is big enough again; the next
// frame then starts from a cleared screen.
void TerminalConsole::show_too_small() {
  const terminal::Size needed{terminal::kMinimumRows, terminal::kMinimumColumns};
  if (!terminal::write_all(too_small_notice(program_, needed, size_))) hang_up();
  state_ = TerminalState{};
}

// Waits up to `timeout_ms` for the terminal or the event pipe, then takes
// what came. Returns whether bytes were read from the terminal.
//
// The terminal is read only while no decoded key waits, one chunk at a time:
// what the program has no room for stays in the kernel's buffer, and behind
// that in the terminal, which holds it back; nothing is read to be dropped.
// So only a wait here that ended with no byte counts towards the decision on a
// lone Esc: bytes found waiting came in time, however long the program was
// busy before it looked, and they finish a sequence a chunk cut short.
bool TerminalConsole::pump(int timeout_ms) {
  const bool listening = !decoder_.has_key();
  pollfd fds[] = {
      {listening ? STDIN_FILENO : -1, POLLIN, 0}, // poll() passes over a negative descriptor
      {terminal::event_pipe_fd(),     POLLIN, 0},
  };
  const int64_t waited_from_ns = host_clock::monotonic_now_ns();
  const int ready = poll(fds, std::size(fds), timeout_ms);
  const bool bytes_came = ready > 0 && (fds[0].revents & POLLIN) != 0;
  if (listening && !bytes_came)
    decoder_.wait((host_clock::monotonic_now_ns() - waited_from_ns) / 1000);
  if (ready < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    hang_up();
  }
  if ((fds[1].revents & POLLIN) != 0) handle_events();
  if (bytes_came) {
    read_terminal();
    return true;
  }
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hang_up();
  return false;
}

void TerminalConsole::read_terminal() {
  char bytes[kReadChunkBytes];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) hang_up();  // end of file or EIO: the terminal is gone
  decoder_.feed(std::string_view(bytes, static_cast<size_t>(count)));
}

void TerminalConsole::handle_events() {
  char events[64];
  bool redraw = false;
  ssize_t count;
  while ((count = read(terminal::event_pipe_fd(), events, sizeof events)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      // Back from a stop: the stop handler gave the terminal its own modes.
      if (events[i] == static_cast<char>(terminal::Event::kContinued)) {
        terminal::take_raw_mode_back();
      }
      redraw = true;
    }
  }
  if (!redraw) return;
  terminal::current_size(size_);
  state_ = TerminalState{};  // whatever the terminal shows now, draw it all
  draw();
}

// Keys typed while the terminal is too small to show the form are held back
// until it is big enough again: nobody edits a form they cannot see.
bool TerminalConsole::key_waiting() {
  while (!decoder_.has_key() && pump(0)) {
  }
  while (!decoder_.has_key() && decoder_.us_until_decision() >= 0) {
    pump(poll_timeout_ms(decoder_.us_until_decision()));
  }
  return decoder_.has_key() && big_enough(size_);
}

Key TerminalConsole::wait_key() {
  while (!decoder_.has_key() || !big_enough(size_)) {
    // With a key held back, only a resize or a continue can change anything.
    pump(decoder_.has_key() ? kWaitForever : poll_timeout_ms(decoder_.us_until_decision()));
  }
  return decoder_.take_key();
}

void TerminalConsole::hang_up() { quit(kHangUpStatus); }

void TerminalConsole::quit(int status) {
  for (;;) leave_(status);
}
