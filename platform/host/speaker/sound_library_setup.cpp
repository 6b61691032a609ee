#include "platform/host/speaker/sound_library_setup.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/host/speaker/sound_output_timing.h"

// Present only in a build with a sanitizer's runtime: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace host_speaker {
namespace {

int saved_stderr = -1;  // the real stderr while the sound library's is /dev/null

void send_sanitizer_reports_to(int fd) {
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  }
}

}  // namespace

void quiet_library_output() {
  saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  if (null_fd >= 0) close(null_fd);
  if (saved_stderr >= 0) send_sanitizer_reports_to(saved_stderr);
}

void restore_stderr() {
  if (saved_stderr < 0) return;
  dup2(saved_stderr, STDERR_FILENO);
  send_sanitizer_reports_to(STDERR_FILENO);
  close(saved_stderr);
  saved_stderr = -1;
}

void ask_for_server_buffer() {
  const char* named = getenv("SDL_AUDIODRIVER");
  if (named != nullptr && named[0] != '\0')
    setenv("PULSE_LATENCY_MSEC", speaker::kPulseBufferMs, 0);
}

}  // namespace host_speaker
