// The real system calls behind the speaker layer: Linux on x86.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/pcspkr/system_calls.h"

namespace pcspkr {
namespace {

int open_path(const char* path, int flags) { return ::open(path, flags); }
int sound_ioctl(int fd, unsigned int count_ticks) { return ::ioctl(fd, KIOCSOUND, count_ticks); }
uint8_t in_byte(uint16_t port) { return ::inb(port); }
void out_byte(uint16_t port, uint8_t value) { ::outb(value, port); }  // glibc: value first

constexpr SystemCalls kLinuxSystemCalls = {
    .open = open_path,
    .close = ::close,
    .write = ::write,
    .sound_ioctl = sound_ioctl,
    .ioperm = ::ioperm,
    .inb = in_byte,
    .outb = out_byte,
    .getuid = ::getuid,
    .geteuid = ::geteuid,
    .getgid = ::getgid,
    .getegid = ::getegid,
};

}  // namespace

const SystemCalls& linux_system_calls() { return kLinuxSystemCalls; }

}  // namespace pcspkr
