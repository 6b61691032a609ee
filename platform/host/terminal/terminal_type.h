// Whether the user's terminal can show the form at all. The program moves the cursor and
// sets attributes with ANSI (ECMA-48) sequences only; a terminal that cannot take them
// (TERM=dumb, an editor's shell buffer, a VT52) would print them as garbage, so it is
// refused before anything is drawn. The rule never refuses a terminal that works: the
// terminal's terminfo entry decides, and when it has none, its name (kitty, foot, ...
// often lack one on a bare system) or, with TERM unset, the kind of device it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// How a terminfo entry says the cursor is moved to a row and column (its `cup`).
enum class CursorAddressing {
  kAnsi,     // CSI row ; column H, what the program writes
  kOther,    // some other sequence
  kNone,     // the terminal cannot address the cursor
  kNoEntry,  // no readable terminfo entry of that name
};

// `cup` of the compiled terminfo entry `name`, looked for in `directories` in order.
CursorAddressing cursor_addressing(std::string_view name,
                                   const std::vector<std::string>& directories);

// What the rule looks at.
struct TerminalFacts {
  std::optional<std::string_view> term;  // TERM; nullopt when unset
  bool in_multiplexer;                   // TMUX or STY is set: tmux or screen draws it
  std::string_view device;               // the terminal's device, "/dev/pts/3"
  CursorAddressing addressing;           // of TERM's terminfo entry
};

// Empty when the form can be drawn; otherwise why not, in words for the user.
std::string type_refusal(const TerminalFacts& facts);

// The set-up step: the facts of this process's terminal (standard output) and the rule.
bool check_terminal_type(std::string& problem);

}  // namespace terminal
