// What main() needs of the speaker layer an executable links: the emulated
// speaker played through the sound card (build/tones), or the machine's real
// PC speaker (build/tones-pcspkr). Each layer also defines the port seam.
#pragma once

#include <string>

// A layer that cannot sound starts all the same (the emulated speaker without a sound
// device): the program runs silently, and host_speaker_problem() says so at the end.
enum class SpeakerStart {
  kReady,    // the program runs; the ports reach the speaker layer
  kRefused,  // the program must not run (`problem` says why): exit non-zero at once
};

// Whether this layer may run in this process at all, asked before any other step: the
// real speaker refuses a raised identity (setuid or setgid). `problem` says why not.
bool host_speaker_may_run(std::string& problem);

// Sets the speaker layer up; `problem` says what is missing when not kReady.
SpeakerStart host_speaker_start(std::string& problem);

// Lets every sound already queued finish (a last tone is never cut), then
// releases what the layer holds. The speaker is silent afterwards.
void host_speaker_finish();

// After finish: what kept the run silent for a while or for good, for one
// line once the terminal is the user's again; empty when nothing did.
std::string host_speaker_problem();

// For handlers of ending and stopping signals: async-signal-safe, silences
// the speaker at once.
void host_speaker_silence_now();

// For the stop signal's handler once the program is continued:
// async-signal-safe, the speaker sounds again as the ports now ask (the rest
// of a tone that was playing when the program stopped).
void host_speaker_resume_now();

// The user is at the form (a key typed, the form shown): a speaker that takes time to
// start gets ready for a tone that may follow. Cheap enough to call at every key.
void host_speaker_user_active();
