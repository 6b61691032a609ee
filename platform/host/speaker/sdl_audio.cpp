/*
 * Opens SDL2 with dlopen and fills one static table of function pointers, handed out only when
 * every lookup has succeeded.
 */
#include "platform/host/speaker/sdl_audio.h"

#include "platform/host/speaker/library_symbols.h"

namespace speaker {
namespace {

constexpr const char* kLibrary = "libSDL2-2.0.so.0";  // SDL2's stable name, every 2.x

bool load(SdlAudio& sdl) {
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // rather than a later call in mid-sound.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  // The first failed lookup ends the chain, and the pointers after it stay null.
  return find(library, "SDL_AudioInit", sdl.audio_init) &&
         find(library, "SDL_AudioQuit", sdl.audio_quit) &&
         find(library, "SDL_GetCurrentAudioDriver", sdl.current_driver) &&
         find(library, "SDL_OpenAudioDevice", sdl.open_device) &&
         find(library, "SDL_CloseAudioDevice", sdl.close_device) &&
         find(library, "SDL_PauseAudioDevice", sdl.pause_device) &&
         find(library, "SDL_GetAudioDeviceStatus", sdl.device_status) &&
         find(library, "SDL_TLSCleanup", sdl.thread_cleanup);
}

}  // namespace

const SdlAudio* load_sdl_audio() {
  static SdlAudio sdl{};
  // Runs once, so a failure is kept too: later calls return nullptr without trying again.
  static bool loaded = load(sdl);  // SDL2 stays loaded for the life of the process
  return loaded ? &sdl : nullptr;
}

}  // namespace speaker
