// A probe on build/tones' port writes, preloaded (LD_PRELOAD) by the sound-server tests and
// benchmarks. Every port write reads CLOCK_MONOTONIC once to stamp itself; this library stands
// in for clock_gettime, and each reading the program's main thread takes is appended to the
// file TONES_PROBE_FILE as the reading and the caller's offset in the executable. The tests
// keep the readings whose caller is port_write: the very moments the sound trails.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

struct ProbeRecord {
  int64_t time_ns;         // the reading handed back
  uint64_t caller_offset;  // the return address, from the executable's load address
};

ClockGettime real_clock_gettime = nullptr;
int probe_fd = -1;
uintptr_t executable_base = 0;

int first_object(dl_phdr_info* info, size_t, void* base) {
  *static_cast<uintptr_t*>(base) = info->dlpi_addr;
  return 1;  // the first object is the executable
}

__attribute__((constructor)) void open_probe() {
  real_clock_gettime = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  dl_iterate_phdr(first_object, &executable_base);
  if (const char* path = getenv("TONES_PROBE_FILE")) {
    probe_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock,
                                                                    timespec* reading) {
  // A sanitizer's runtime may read the clock before this library's constructor has run.
  if (real_clock_gettime == nullptr) {
    real_clock_gettime = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  }
  const int result = real_clock_gettime(clock, reading);
  if (result == 0 && probe_fd >= 0 && clock == CLOCK_MONOTONIC && gettid() == getpid()) {
    const ProbeRecord record{
        static_cast<int64_t>(reading->tv_sec) * 1'000'000'000 + reading->tv_nsec,
        reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - executable_base};
    if (write(probe_fd, &record, sizeof record) != sizeof record) probe_fd = -1;
  }
  return result;
}
