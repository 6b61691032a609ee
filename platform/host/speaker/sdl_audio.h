// SDL2's audio functions, loaded at run time by the thread that sets the sound up: the
// program starts without SDL2 and the four dozen libraries it brings standing between its
// start and the form's first frame.
#pragma once

#include <SDL_audio.h>
#include <SDL_thread.h>

namespace speaker {

// The SDL2 functions the sound output calls, each as SDL declares it.
struct SdlAudio {
  decltype(&SDL_AudioInit) audio_init;
  decltype(&SDL_AudioQuit) audio_quit;
  decltype(&SDL_GetCurrentAudioDriver) current_driver;
  decltype(&SDL_OpenAudioDevice) open_device;
  decltype(&SDL_CloseAudioDevice) close_device;
  decltype(&SDL_PauseAudioDevice) pause_device;
  decltype(&SDL_GetAudioDeviceStatus) device_status;
  decltype(&SDL_TLSCleanup) thread_cleanup;  // what SDL keeps for the calling thread
};

// Loads SDL2 the first time; nullptr when it is not installed. Not for two threads at once.
const SdlAudio* load_sdl_audio();

}  // namespace speaker
