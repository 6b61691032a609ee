// SDL's audio callback for the emulated speaker: on the library's audio thread, it takes
// the port writes heard in each block the device asks for and renders them.
#pragma once

#include <SDL_audio.h>

namespace host_speaker {

void fill_block(void* unused, Uint8* stream, int length_bytes);

}  // namespace host_speaker
