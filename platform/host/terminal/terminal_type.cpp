#include "platform/host/terminal/terminal_type.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/host/terminal/terminfo.h"

namespace terminal {
namespace {

// `cup` of one entry.
CursorAddressing addressing_of_entry(const TerminfoEntry& entry) {
  const std::optional<std::string_view> cup = entry.string(capability::kCursorAddress);
  if (!cup) return CursorAddressing::kNone;
  const bool ansi = cup->starts_with("\x1b[") || cup->starts_with("\x9b");
  return ansi ? CursorAddressing::kAnsi : CursorAddressing::kOther;
}

// --- The rule.

// Families of terminals that take ANSI sequences, for names with no terminfo entry here
// (their entries live in packages a bare system lacks): what comes before the first '-'
// or '.' of TERM.
// clang-format off
constexpr std::string_view kAnsiFamilies[] = {
    "xterm", "screen", "tmux", "rxvt", "mrxvt", "linux", "ansi", "pcansi", "cygwin",
    "konsole", "gnome", "vte", "alacritty", "kitty", "foot", "wezterm", "st", "putty",
    "iterm", "iterm2", "mintty", "eterm", "Eterm", "mlterm", "termite", "contour",
    "ghostty", "rio", "ms", "conemu", "hterm", "nsterm", "terminator", "tilix",
    "terminology", "zutty", "aixterm", "dtterm", "kterm", "teraterm", "fbterm", "jfbterm",
    "bterm", "sun", "cons25", "wsvt25", "hurd", "mach", "interix",
};
// clang-format on

// DEC's VT100 and every later VT (vt100 to vt525) take ANSI sequences; the VT52 does not.
bool dec_ansi_terminal(std::string_view family) {
  return family.size() == 5 && family.starts_with("vt") && family[2] >= '1' && family[2] <= '5' &&
         family.substr(2).find_first_not_of("0123456789") == std::string::npos;
}

bool of_ansi_family(std::string_view term) {
  const std::string_view family = term.substr(0, term.find_first_of("-."));
  for (std::string_view known : kAnsiFamilies) {
    if (family == known) return true;
  }
  return dec_ansi_terminal(family);
}

// A pseudo-terminal is a terminal emulator's, and every emulator of today takes ANSI
// sequences (those that do not, such as an editor's shell buffer, set TERM=dumb); so does
// the Linux console, /dev/tty1 to /dev/tty63.
bool ansi_device(std::string_view device) {
  if (device.starts_with("/dev/pts/")) return true;
  constexpr std::string_view kConsole = "/dev/tty";
  if (!device.starts_with(kConsole) || device.size() == kConsole.size()) return false;
  return device.substr(kConsole.size()).find_first_not_of("0123456789") == std::string::npos;
}

std::string quoted(std::string_view term) { return "'" + std::string{term} + "'"; }

}  // namespace

CursorAddressing cursor_addressing(std::string_view name,
                                   const std::vector<std::string>& directories) {
  const std::optional<TerminfoEntry> entry = find_terminfo_entry(name, directories);
  return entry ? addressing_of_entry(*entry) : CursorAddressing::kNoEntry;
}

std::string type_refusal(const TerminalFacts& facts) {
  if (!facts.term || facts.term->empty()) {
    if (facts.in_multiplexer || ansi_device(facts.device)) return {};
    return "TERM is not set, and " + std::string{facts.device} +
           " may not move the cursor; set TERM to the terminal's type";
  }
  const std::string term = quoted(*facts.term);
  switch (facts.addressing) {
    case CursorAddressing::kAnsi:
      return {};
    case CursorAddressing::kOther:
      return "the terminal type " + term +
             " moves the cursor by other sequences than the ANSI ones the form is drawn with";
    case CursorAddressing::kNone:
      return "the terminal type " + term + " cannot move the cursor, and the form needs that";
    case CursorAddressing::kNoEntry:
      if (of_ansi_family(*facts.term)) return {};
      return "unknown terminal type " + term + " (no terminfo entry); set TERM to its type";
  }
  return {};
}

bool check_terminal_type(std::string& problem) {
  const char* const term = getenv("TERM");
  const char* const device = ttyname(STDOUT_FILENO);
  const TerminalFacts facts{
      term != nullptr ? std::optional<std::string_view>{term} : std::nullopt,
      getenv("TMUX") != nullptr || getenv("STY") != nullptr,
      device != nullptr ? device : "",
      term != nullptr ? cursor_addressing(term, terminfo_directories())
                      : CursorAddressing::kNoEntry,
  };
  problem = type_refusal(facts);
  return problem.empty();
}

}  // namespace terminal
