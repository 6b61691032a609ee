/*
 * Turns the program's arguments into a Reply and prints nothing itself; output and exit status are
 * left to the caller. reply_to looks each argument up in kOptions: a miss goes to refusal,
 * otherwise the first option's function builds the text, with the program's name filled in.
 */
#include "platform/host/command_line.h"

namespace command_line {
namespace {

std::string help_text(const Program& program) {
  const std::string name{program.name};
  return "Usage: " + name + " [--help | --version]\n" +
         R"(Shows a form of three frequency/duration pairs in this terminal and sounds each
pair as a tone of the PC speaker (tones: emulated, through the sound card;
tones-pcspkr: the machine's own), then shows the form again, cleared, until a
first pair that adds up to zero ends it. A duration counts passes of a
busy-wait loop, not time: on a current PC, 440 and 300000000 play 440 Hz for
about a third of a second.

Keys in the form:
  0-9 + - .              type a number
  Enter, Tab, Down       the next field; Enter on the last one ends the form
  Shift-Tab, Up          the previous field
  Ctrl-Home, Ctrl-End    the first / the last field
  PgDn, PgUp, Ctrl-W     end the form (so does Ctrl-C): the tones play
  Esc                    end the form, giving the edited field its old value
  Left Right Home End    move in the field; Backspace, Del, Ctrl-Y delete
  Ctrl-U                 the field as it was; Ins: insert mode on or off
  Alt-C                  QUIT? (Q/A/I): Q ends, A ends with status 1, I goes on
  Ctrl-S                 pause: the keys typed so far dropped, the next one too

Exit status: 0 for a first pair of zeros or Q, 1 for A, 2 when it cannot start.
Options: --help shows this help, --version the version; both then exit.
The manual: man )" +
         name + " (in the source tree: man platform/host/tones.1)\n";
}

std::string version_text(const Program& program) {
  return std::string{program.name} + " " + std::string{program.version} + "\n";
}

struct Option {
  std::string_view name;
  std::string (*text)(const Program& program);
};

// A new option needs a row here and, separately, its mention in help_text, which is not built from
// this table.
constexpr Option kOptions[] = {
    {"--help",    help_text   },
    {"--version", version_text},
};

// Whole names only: "--vers" or "--help=x" finds nothing. The result points into the static table,
// so it stays valid.
const Option* find_option(std::string_view argument) {
  for (const Option& option : kOptions) {
    if (option.name == argument) return &option;
  }
  return nullptr;
}

Reply refusal(const Program& program, std::string_view argument) {
  const std::string name{program.name};
  // The dash changes the wording only: "-x" is an unrecognized option, "form" or an empty string
  // an unexpected argument.
  const std::string what =
      argument.starts_with('-') ? "unrecognized option" : "unexpected argument";
  const std::string quoted = "'" + std::string{argument} + "'";
  return Reply{Reply::Kind::kRefusal,
               name + ": " + what + " " + quoted + "; try '" + name + " --help'\n"};
}

}  // namespace

Reply reply_to(const Program& program, std::span<const char* const> arguments) {
  if (arguments.empty()) return Reply{Reply::Kind::kRunForm, {}};
  // Every argument is checked before one is answered: "--help x" is refused because of x, while
  // "--version --help" gives the version.
  for (const char* argument : arguments) {
    if (find_option(argument) == nullptr) return refusal(program, argument);
  }
  // The loop has already found every argument in the table, so this lookup cannot give nullptr.
  return Reply{Reply::Kind::kAnswer, find_option(arguments.front())->text(program)};
}

}  // namespace command_line
