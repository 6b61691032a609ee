// The emulated PC speaker: the host's port seam (tone/ports.h) played through the sound card.
// Port writes are stamped with a monotonic clock and rendered by the audio callback a fixed
// delay behind real time, so each edge lands at its true moment.
#pragma once

#include <string>

// Opens the sound device and starts the emulated speaker. Returns false when no sound
// device opens: the program then runs silently (ports still behave), and `problem` says why.
bool emulated_speaker_start(std::string& problem);

// Lets every sound already queued finish playing (a last tone is never cut), then closes the
// device.
void emulated_speaker_finish();

// For handlers of ending signals, async-signal-safe: the output goes silent at once.
void emulated_speaker_silence_now();

// After a stop, async-signal-safe: the output follows the ports again, from now on.
void emulated_speaker_resume_now();
