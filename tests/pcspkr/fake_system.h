// A stand-in for the system behind the real speaker layer: which of the three ways in is
// open, a pipe where the kernel's speaker device would be (the events written to it are
// read back), and a log of every call, so tests see what was tried in which order.
#pragma once

#include <errno.h>
#include <linux/input.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/pcspkr/system_calls.h"

struct FakeSystem {
  // What the fake machine offers; by default none of the three ways is open.
  int event_device_error = ENOENT;  // 0: the device opens (a pipe), else open fails so
  int event_write_error = 0;        // 0: writes to the device reach it, else they fail so
  bool console_sounds = false;      // KIOCSOUND works on the first console path
  bool ioperm_allowed = false;
  uid_t uid = 1000, euid = 1000;
  gid_t gid = 1000, egid = 1000;
  std::map<uint16_t, uint8_t> port_values;  // what inb reads; outb stores here too

  // What happened, one line a call, e.g. "ioperm 0x42 2 1", "outb 0x61 0x03".
  std::vector<std::string> calls;
  std::vector<unsigned int> sound_counts;  // each KIOCSOUND count, in order
  std::vector<int> open_flags;             // the flags of each open, in order
  int log_fd = -1;  // when set, each call's line is also written here, '\n' after it

  void log(const std::string& call);

  FakeSystem();
  ~FakeSystem();

  // The speaker device's events written since the last call, as "tone 440" or "report".
  std::vector<std::string> take_events();

  // The calls whose line starts with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  // The system calls, acting on the one FakeSystem alive.
  static const pcspkr::SystemCalls kCalls;

  int event_read_fd = -1;   // the test's end of the pipe
  int event_write_fd = -1;  // what opening the device hands out copies of
  std::vector<int> open_fds;
};
