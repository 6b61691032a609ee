// SDL never says when a sample will be heard, so the output works the device time reading
// out for itself, from the block timeline's fit of the device's pace through its requests.
#include "platform/host/speaker/sdl_callback.h"

#include "platform/host/speaker/callback_output.h"
#include "platform/host/speaker/thread_priority.h"

namespace host_speaker {

// A block the device asks for while the callback's thread waits behind a busy desktop's
// other work is played late or not at all. SDL raises its own audio thread where the system
// lets it, but some drivers call back on the server library's thread, left at normal
// priority (PipeWire's: with every core busy it lost whole cycles). So the callback's thread
// is put ahead (thread_priority.h), once an opening, as each opening calls back on a new
// thread. (Raising the keeper instead, so that every thread it starts inherits the
// niceness, made PipeWire's pulse layer drop single blocks now and then, idle.)
void fill_block(void*, Uint8* stream, int length_bytes) {
  const int samples = length_bytes / static_cast<int>(sizeof(int16_t));
  if (play_block(reinterpret_cast<int16_t*>(stream), samples, speaker::DeviceClock::kTimeline,
                 std::nullopt)) {
    speaker::put_this_thread_ahead();
  }
}

}  // namespace host_speaker
