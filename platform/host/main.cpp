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
#include "platform/host/terminal/hang_up_watch.h"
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
// so once the terminal is the user's again. Only a layer that cannot reach
// its speaker at all refuses.
bool start_speaker_now(std::string& problem) {
  std::string why;
  switch (host_speaker_start(why)) {
    case SpeakerStart::kReady:
      speaker_started = true;
      return true;
    case SpeakerStart::kRefused:
      problem = why;
      return false;
  }
  return false;
}

// The threads the speaker starts take no signals: every one reaches the
// main thread, where the handlers run. Nor does the hang-up watch's.
bool start_speaker(std::string& problem) {
  return with_signals_held_back(start_speaker_now, problem);
}

bool watch_for_hang_up(std::string& problem) {
  return with_signals_held_back(terminal::start_hang_up_watch, problem);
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

// The signal handlers are in place before raw mode and stay until it is left,
// so no signal ever finds the terminal raw with nobody to restore it; the
// hang-up watch, which ends the program through them, lasts as long as raw mode.
constexpr SetupStep kSetupSteps[] = {
    {terminal::check_terminal,      nullptr                     },
    {terminal::check_terminal_type, nullptr                     },
    {terminal::open_event_pipe,     terminal::close_event_pipe  },
    {install_handlers,              restore_signal_handlers     },
    {terminal::enter_raw_mode,      terminal::leave_raw_mode    },
    {watch_for_hang_up,             terminal::stop_hang_up_watch},
    {start_speaker,                 finish_speaker              },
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
  if (!no_sound_reason.empty())
    fprintf(stderr, "%s: %s\n", TONES_PROGRAM_NAME, no_sound_reason.c_str());
  fflush(stderr);
  _exit(status);
}

// The terminal, telling the speaker each time the user is at the form (it is shown, a key
// comes), so that a speaker slow to start is ready by the time a tone is asked for.
class SpeakerWakingConsole final : public Console {
 public:
  explicit SpeakerWakingConsole(TerminalConsole& terminal) : terminal_(terminal) {}
  void present(const Screen& screen) override {
    host_speaker_user_active();
    terminal_.present(screen);
  }
  bool key_waiting() override { return terminal_.key_waiting(); }
  Key wait_key() override {
    const Key key = terminal_.wait_key();
    host_speaker_user_active();
    return key;
  }
  [[noreturn]] void quit(int status) override { terminal_.quit(status); }

 private:
  TerminalConsole& terminal_;
};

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

int cannot_start(const std::string& problem) {
  fprintf(stderr, "%s: %s\n", TONES_PROGRAM_NAME, problem.c_str());
  return kCannotStartStatus;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A raised identity is refused before anything runs with it, the command line included.
  if (std::string problem; !host_speaker_may_run(problem)) return cannot_start(problem);
  const size_t argument_count = argc > 0 ? static_cast<size_t>(argc - 1) : 0;  // after the name
  const command_line::Reply reply = command_line::reply_to(kProgram, {argv + 1, argument_count});
  if (reply.kind != command_line::Reply::Kind::kRunForm) return answer(reply);
  for (const SetupStep& step : kSetupSteps) {
    std::string problem;
    if (!step.start(problem)) {
      undo_steps();
      return cannot_start(problem);
    }
    ++steps_done;
  }
  TerminalConsole terminal(leave, TONES_PROGRAM_NAME);
  SpeakerWakingConsole console(terminal);
  FormFacility forms(console);
  main_procedure(forms);
}
