// The command line of the Linux programs, as a Linux user expects it: --help and
// --version answer and exit, anything else is refused in one line, and no argument at
// all starts the form. The program itself takes nothing from the command line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace command_line {

// What the program is called and which version it is, for --help and --version.
struct Program {
  std::string_view name;     // "tones" or "tones-pcspkr"
  std::string_view version;  // "1.0.0"
};

struct Reply {
  bool run_form;     // no argument: the form, as always; nothing else here applies
  int status;        // otherwise the exit status
  std::string text;  // and what to write first
  bool to_stderr;    // a refusal goes to standard error, an answer to standard output
};

// A wrong argument, like a terminal the form cannot use.
constexpr int kRefusedStatus = 2;

// The reply to the arguments after the program's name. Every argument must be an option
// this knows; then the first one answers.
Reply reply_to(const Program& program, std::span<const char* const> arguments);

}  // namespace command_line
