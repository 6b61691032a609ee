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
  enum class Kind {
    kRunForm,  // no argument: the form, as always
    kAnswer,   // --help or --version: `text` for standard output, then status 0
    kRefusal,  // anything else: `text`, one line, for standard error, then the status
               // of a program that cannot start
  };
  Kind kind;
  std::string text;
};

// The reply to the arguments after the program's name. Every argument must be an option
// this knows; then the first one answers.
Reply reply_to(const Program& program, std::span<const char* const> arguments);

}  // namespace command_line
