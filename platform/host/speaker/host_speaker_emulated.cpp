// The neutral speaker seam main() calls, for build/tones: the emulated speaker. No sound
// device is never a reason to refuse: the program runs silently and says so at the end.
#include "platform/host/host_speaker.h"
#include "platform/host/speaker/emulated_speaker.h"

bool host_speaker_may_run(std::string&) { return true; }

SpeakerStart host_speaker_start(std::string&) {
  emulated_speaker_start();
  return SpeakerStart::kReady;
}

namespace {
std::string problem_of_the_run;  // what emulated_speaker_finish() reported
}  // namespace

void host_speaker_finish() { emulated_speaker_finish(problem_of_the_run); }

std::string host_speaker_problem() { return problem_of_the_run; }

void host_speaker_silence_now() { emulated_speaker_silence_now(); }

void host_speaker_resume_now() { emulated_speaker_resume_now(); }
