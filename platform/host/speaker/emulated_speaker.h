// The emulated PC speaker: the host's port seam (tone/ports.h) played through the sound card.
// Port writes are stamped with a monotonic clock and rendered by the audio callback a steady
// delay behind real time, so each edge lands at its true moment.
#pragma once

#include <string>

// Starts the emulated speaker at once; the sound device is found and opened on a thread of
// its own, so nothing here waits for a sound server. Without a device the program runs
// silently (the ports still behave).
void emulated_speaker_start();

// Lets every sound already queued finish playing (a last tone is never cut), then closes the
// device. `problem` says, in a line of its own, what kept the run silent for a while or for
// good (left as it is when nothing did).
void emulated_speaker_finish(std::string& problem);

// For handlers of ending signals, async-signal-safe: the output goes silent at once.
void emulated_speaker_silence_now();

// After a stop, async-signal-safe: the output follows the ports again, from now on.
void emulated_speaker_resume_now();
