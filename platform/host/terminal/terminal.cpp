#include "platform/host/terminal/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/host/terminal/terminal_keyboard.h"

namespace terminal {

namespace {

// Normal attribute, then the cursor to row 23 (24 counted from 1), column 0.
constexpr char kParkCursor[] = "\x1b[0m\x1b[24;1H";

// What signal handlers may need, in plain storage.
termios saved_modes;                        // the modes before raw mode
volatile sig_atomic_t modes_saved = 0;      // saved_modes holds them
volatile sig_atomic_t raw_mode_wanted = 0;  // from enter_raw_mode to leave_raw_mode
volatile sig_atomic_t raw_mode_active = 0;  // the terminal is in raw mode now
int event_pipe[2] = {-1, -1};               // read end, write end

// The terminal's keypad switch, smkx and rmkx, kept where a handler can write it.
struct KeypadSwitch {
  static constexpr size_t kLongestBytes = 64;  // far more than any entry's
  char bytes[kLongestBytes];
  size_t length;
};
KeypadSwitch keypad_transmit{};  // empty: the keypad is left as it is
KeypadSwitch keypad_local{};

void keep_keypad_switches(const TerminalKeyboard& keyboard) {
  const bool fits = keyboard.keypad_transmit.size() <= KeypadSwitch::kLongestBytes &&
                    keyboard.keypad_local.size() <= KeypadSwitch::kLongestBytes;
  if (!fits) return;  // a switch cut short would leave the keypad half switched
  for (auto [kept, bytes] : {
           std::pair{&keypad_transmit, &keyboard.keypad_transmit},
           std::pair{&keypad_local,    &keyboard.keypad_local   }
  }) {
    bytes->copy(kept->bytes, bytes->size());
    kept->length = bytes->size();
  }
}

// Async-signal-safe; best effort, as on the way out a terminal that is gone cannot be helped.
void send(const KeypadSwitch& keypad_switch) {
  if (keypad_switch.length == 0) return;
  [[maybe_unused]] const ssize_t written =
      write(STDOUT_FILENO, keypad_switch.bytes, keypad_switch.length);
}

termios raw_modes_from(const termios& modes) {
  termios raw = modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | BRKINT | INPCK | ISTRIP);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool set_nonblocking_cloexec(int fd) {
  const int status_flags = fcntl(fd, F_GETFL);
  return status_flags >= 0 && fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The name of the locale whose character set applies, as the C library picks it: the
// first of these that is set and not empty.
std::string character_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool names_utf8(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

}  // namespace

// The locale is read into an object of its own rather than made the program's: nothing
// else the program does changes with it.
bool sends_utf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return names_utf8(character_locale_name());
  const bool utf8 = strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

bool current_size(Size& size) {
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return false;
  size = Size{window.ws_row, window.ws_col};
  return true;
}

bool check_terminal(std::string& problem) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    problem = "standard input and output must be a terminal";
    return false;
  }
  Size size{};
  if (!current_size(size)) {
    problem = "cannot ask the terminal for its size";
    return false;
  }
  if (size.rows < kMinimumRows || size.columns < kMinimumColumns) {
    problem = "the terminal is " + std::to_string(size.columns) + " x " +
              std::to_string(size.rows) + "; it needs at least " + std::to_string(kMinimumColumns) +
              " x " + std::to_string(kMinimumRows);
    return false;
  }
  return true;
}

bool enter_raw_mode(std::string& problem) {
  if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
    problem = "cannot read the terminal's modes";
    return false;
  }
  modes_saved = 1;
  keep_keypad_switches(keyboard_of(own_terminfo_entry()));
  raw_mode_wanted = 1;
  if (!take_raw_mode_back()) {
    raw_mode_wanted = 0;
    problem = "cannot put the terminal in raw mode";
    return false;
  }
  return true;
}

bool take_raw_mode_back() {
  if (!raw_mode_wanted) return true;  // continued while the program was leaving
  const termios raw = raw_modes_from(saved_modes);
  // TCSANOW: keys already typed stay in the buffer for the form.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
  // Sent on every continue too: the shell that had the terminal meanwhile may have
  // switched the keypad its own way.
  send(keypad_transmit);
  raw_mode_active = 1;
  return true;
}

void leave_raw_mode() {
  raw_mode_wanted = 0;
  restore_now();
}

void restore_now() {
  if (raw_mode_active) {
    // Best effort on the way out: a terminal that is gone cannot be helped.
    [[maybe_unused]] const ssize_t written =
        write(STDOUT_FILENO, kParkCursor, sizeof kParkCursor - 1);
    send(keypad_local);
    raw_mode_active = 0;
  }
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool open_event_pipe(std::string& problem) {
  if (pipe(event_pipe) != 0 || !set_nonblocking_cloexec(event_pipe[0]) ||
      !set_nonblocking_cloexec(event_pipe[1])) {
    problem = "cannot open a pipe for signal events";
    return false;
  }
  return true;
}

void close_event_pipe() {
  for (int& fd : event_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int event_pipe_fd() { return event_pipe[0]; }

void post_event(Event event) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(event);
  // A full pipe already holds an event that makes the main flow look.
  if (event_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(event_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace terminal
