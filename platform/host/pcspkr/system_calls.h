// Everything the real speaker layer asks of the system, as one table of functions, so tests
// can stand fakes in for the kernel's speaker device, the console and the I/O ports (the
// machines the tests run on have none of them). The layer calls nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace pcspkr {

// Each call behaves as the system call of that name: -1 and errno on failure.
struct SystemCalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*sound_ioctl)(int fd, unsigned int count_ticks);  // ioctl(fd, KIOCSOUND, count); 0 stops
  int (*ioperm)(unsigned long first_port, unsigned long count, int turn_on);
  uint8_t (*inb)(uint16_t port);
  void (*outb)(uint16_t port, uint8_t value);
  int (*drop_capabilities)();  // capset(): the effective, permitted and inheritable sets emptied
  uid_t (*getuid)();
  uid_t (*geteuid)();
  gid_t (*getgid)();
  gid_t (*getegid)();
};

// The Linux system calls themselves.
const SystemCalls& linux_system_calls();

}  // namespace pcspkr
