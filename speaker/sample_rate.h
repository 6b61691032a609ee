// The rate the emulated speaker is rendered and played at, on every platform: the renderer,
// the servers' streams, SDL2 and the page's audio context all run at it.
#pragma once

namespace speaker {

constexpr double kSampleRateHz = 48000.0;

}  // namespace speaker
