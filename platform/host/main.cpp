// tones on Linux: the form in the user's terminal, the tones through the
// speaker layer the executable links (the emulated speaker for build/tones,
// the machine's own for build/tones-pcspkr). main answers the command line,
// sets the platform up in named steps, each with its undo, runs the main
// procedure, and on every way out undoes them in reverse.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "app/main_procedure.h"
#include "forms/form_facility.h"
#include "platform/host/command_line.h"
#include "platform/host/host_speaker.h"
#include "platform/host/terminal/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/terminal/terminal_console.h"
#include "platform/host/terminal/terminal_type.h"

namespace {

// Standard input or output is no terminal, or it cannot show the form, or
// it is too small, or a step of the set-up failed, or the command line was
// wrong: nothing was drawn.
constexpr int kCannotStartStatus = 2;

std::string no_sound_reason;  // why the program ran silently, for a while or for good
bool speaker_started = false;

bool install_handlers(std::string& problem) {
  return install_signal_handlers(host_speaker_silence_now, host_speaker_resume_now, problem);
}

// No sound device is no reason to stop: the program runs silently and says
// so once the terminal is the user's again. Only a layer that must not run
// (the real speaker, started setuid) refuses.
bool start_speaker(std::string& problem) {
  std::string why;
  switch (host_speaker_start(why)) {
    case SpeakerStart::kReady:
      speaker_started = true;
      return true;
    case SpeakerStart::kSilent:
      no_sound_reason = why.empty() ? "no sound device opened" : why;
      return true;
    case SpeakerStart::kRefused:
      problem = why;
      return false;
  }
  return false;
}

void finish_speaker() {
  if (!speaker_started) return;
  host_speaker_finish();
  no_sound_reason = host_speaker_problem();
}

// One step of the set-up, in the order they are taken; undone in reverse.
struct SetupStep {
  bool (*start)(std::string& problem);  // false, with the problem for the message, when it cannot
  void (*undo)();                       // nullptr when there is nothing to undo
};

constexpr SetupStep kSetupSteps[] = {
    {terminal::check_terminal,      nullptr                   },
    {terminal::check_terminal_type, nullptr                   },
    {terminal::open_event_pipe,     terminal::close_event_pipe},
    {terminal::enter_raw_mode,      terminal::leave_raw_mode  },
    {install_handlers,              restore_signal_handlers   },
    {start_speaker,                 finish_speaker            },
};

int steps_done = 0;  // how many of kSetupSteps are in place

void undo_steps() {
  while (steps_done > 0) {
    const SetupStep& step = kSetupSteps[--steps_done];
    if (step.undo != nullptr) step.undo();
  }
}

// The one way the process ends, signals apart: every step undone (the
// sound already queued plays out, the form stays on screen), then the status.
// Nothing is left to flush or close once the steps are undone, so the process
// ends at once: the exit handlers of the sound library's many dependencies
// would only page their code in (half a megabyte) to free what the kernel
// frees anyway.
[[noreturn]] void leave(int status) {
  undo_steps();
  if (!no_sound_reason.empty()) fprintf(stderr, "tones: %s\n", no_sound_reason.c_str());
  fflush(stderr);
  _exit(status);
}

constexpr command_line::Program kProgram{TONES_PROGRAM_NAME, TONES_VERSION};

// --help, --version or a refusal: written out, and the status to end with. An answer
// that cannot be written (a full disk, a closed pipe) is a failure, as for any command.
int answer(const command_line::Reply& reply) {
  const bool refused = reply.kind == command_line::Reply::Kind::kRefusal;
  FILE* const out = refused ? stderr : stdout;
  if (fputs(reply.text.c_str(), out) < 0 || fflush(out) != 0) {
    fprintf(stderr, "%s: cannot write: %s\n", TONES_PROGRAM_NAME, strerror(errno));
    return kCannotStartStatus;
  }
  return refused ? kCannotStartStatus : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const size_t argument_count = argc > 0 ? static_cast<size_t>(argc - 1) : 0;  // after the name
  const command_line::Reply reply = command_line::reply_to(kProgram, {argv + 1, argument_count});
  if (reply.kind != command_line::Reply::Kind::kRunForm) return answer(reply);
  for (const SetupStep& step : kSetupSteps) {
    std::string problem;
    if (!step.start(problem)) {
      undo_steps();
      fprintf(stderr, "tones: %s\n", problem.c_str());
      return kCannotStartStatus;
    }
    ++steps_done;
  }
  TerminalConsole console(leave);
  FormFacility forms(console);
  main_procedure(forms);
}
