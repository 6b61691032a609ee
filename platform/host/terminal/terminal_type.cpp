#include "platform/host/terminal/terminal_type.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace terminal {
namespace {

// --- Compiled terminfo entries (term(5)): a header of six little-endian 16-bit numbers,
// the names, the booleans, the numbers, then the string capabilities as offsets into a
// string table.

constexpr uint16_t kLegacyMagic = 0432;     // numbers of 16 bits
constexpr uint16_t kExtendedMagic = 01036;  // numbers of 32 bits
constexpr size_t kHeaderBytes = 12;
constexpr size_t kCursorAddressIndex = 10;  // `cup` among the string capabilities
constexpr size_t kLargestEntryBytes = 1 << 16;

uint16_t little_endian_16(std::string_view bytes, size_t at) {
  const auto byte = [bytes](size_t i) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[i]));
  };
  return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8);
}

// `cup` of one compiled entry, or nullopt when the bytes are no entry.
std::optional<CursorAddressing> addressing_of_entry(std::string_view entry) {
  if (entry.size() < kHeaderBytes) return std::nullopt;
  std::array<size_t, 6> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = little_endian_16(entry, 2 * i);
  const auto [magic, names_bytes, booleans, numbers, strings, table_bytes] = header;
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const size_t number_bytes = magic == kLegacyMagic ? 2 : 4;
  size_t offsets_at = kHeaderBytes + names_bytes + booleans;
  offsets_at += offsets_at % 2;  // the numbers start on an even byte
  offsets_at += numbers * number_bytes;
  const size_t table_at = offsets_at + 2 * strings;
  if (table_at + table_bytes > entry.size()) return std::nullopt;
  if (strings <= kCursorAddressIndex) return CursorAddressing::kNone;
  const uint16_t offset = little_endian_16(entry, offsets_at + 2 * kCursorAddressIndex);
  if (offset >= 0xFFFE) return CursorAddressing::kNone;  // absent (-1) or cancelled (-2)
  if (offset >= table_bytes) return std::nullopt;
  const std::string_view cup = entry.substr(table_at + offset);
  const bool ansi = cup.starts_with("\x1b[") || cup.starts_with("\x9b");
  return ansi ? CursorAddressing::kAnsi : CursorAddressing::kOther;
}

// The whole of a regular file no larger than any entry; opened without blocking, so that
// a FIFO or a device where an entry should be is no entry rather than a hang.
std::optional<std::string> read_entry_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<size_t>(status.st_size) <= kLargestEntryBytes) {
    std::string entry(static_cast<size_t>(status.st_size), '\0');
    if (read(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())) {
      bytes = std::move(entry);
    }
  }
  close(fd);
  return bytes;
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
  if (name.empty() || name.find('/') != std::string_view::npos) return CursorAddressing::kNoEntry;
  char hex_initial[3];
  snprintf(hex_initial, sizeof hex_initial, "%02x", static_cast<uint8_t>(name[0]));
  for (const std::string& directory : directories) {
    // Entries sit under their first letter, or under its hex code on some systems.
    for (const std::string& initial : {std::string(1, name[0]), std::string{hex_initial}}) {
      const auto entry = read_entry_file(directory + "/" + initial + "/" + std::string{name});
      if (!entry) continue;
      if (const auto addressing = addressing_of_entry(*entry)) return *addressing;
    }
  }
  return CursorAddressing::kNoEntry;
}

std::vector<std::string> terminfo_directories() {
  std::vector<std::string> directories;
  if (const char* own = getenv("TERMINFO"); own != nullptr && *own != '\0') {
    directories.emplace_back(own);
  }
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::string{home} + "/.terminfo");
  }
  const std::vector<std::string> system{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* list = getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::string_view directory = rest.substr(0, rest.find(':'));
      if (!directory.empty()) directories.emplace_back(directory);
      rest.remove_prefix(std::min(rest.size(), directory.size() + 1));
    }
  }
  directories.insert(directories.end(), system.begin(), system.end());
  return directories;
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
