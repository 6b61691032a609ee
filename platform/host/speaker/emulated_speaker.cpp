// The emulated speaker's sound output: SDL2's audio subsystem, no window.
#include "platform/host/speaker/emulated_speaker.h"

#include <SDL.h>
#include <time.h>

#include <atomic>

#include "platform/host/speaker/port_write_queue.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

constexpr int kSampleRateHz = 48000;
constexpr int kBlockSamples = 256;  // about 5 ms a block

PortWriteQueue<1024> g_writes;
uint8_t g_port_b = 0;  // what port 0x61 reads back, kept by the program's thread
SDL_AudioDeviceID g_device = 0;
std::atomic<bool> g_silenced{false};

int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void render_block(void*, Uint8* stream, int length_bytes) {
  SDL_memset(stream, 0, static_cast<size_t>(length_bytes));
  while (g_writes.front() != nullptr) g_writes.pop();
}

}  // namespace

bool emulated_speaker_start(std::string& problem) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    problem = std::string("no sound: ") + SDL_GetError();
    return false;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = kBlockSamples;
  wanted.callback = render_block;
  g_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (g_device == 0) {
    problem = std::string("no sound device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void emulated_speaker_finish() {
  if (g_device == 0) return;
  SDL_CloseAudioDevice(g_device);
  g_device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void emulated_speaker_silence_now() { g_silenced.store(true, std::memory_order_relaxed); }

uint8_t port_read(uint16_t port) { return port == pit::kPortB ? g_port_b : 0xFF; }

void port_write(uint16_t port, uint8_t value) {
  if (port == pit::kPortB) g_port_b = value;
  if (g_device != 0) g_writes.push({monotonic_now_ns(), port, value});
}
