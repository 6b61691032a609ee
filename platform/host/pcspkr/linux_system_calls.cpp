// The real system calls behind the speaker layer: Linux on x86.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kd.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/host/pcspkr/system_calls.h"

namespace pcspkr {
namespace {

int open_path(const char* path, int flags) { return ::open(path, flags); }
int sound_ioctl(int fd, unsigned int count_ticks) { return ::ioctl(fd, KIOCSOUND, count_ticks); }
uint8_t in_byte(uint16_t port) { return ::inb(port); }
void out_byte(uint16_t port, uint8_t value) { ::outb(value, port); }  // glibc: value first

// glibc has no wrapper for capset; the kernel's own structures, version 3 (two words).
int drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return static_cast<int>(::syscall(SYS_capset, &header, none));
}

constexpr SystemCalls kLinuxSystemCalls = {
    .open = open_path,
    .close = ::close,
    .write = ::write,
    .sound_ioctl = sound_ioctl,
    .ioperm = ::ioperm,
    .inb = in_byte,
    .outb = out_byte,
    .drop_capabilities = drop_capabilities,
    .getuid = ::getuid,
    .geteuid = ::geteuid,
    .getgid = ::getgid,
    .getegid = ::getegid,
};

}  // namespace

const SystemCalls& linux_system_calls() { return kLinuxSystemCalls; }

}  // namespace pcspkr
