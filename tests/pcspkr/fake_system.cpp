#include "tests/pcspkr/fake_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/pcspkr/real_speaker.h"

namespace {

FakeSystem* g_fake = nullptr;

std::string hex(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Every descriptor handed out is a real one (a copy of the pipe's end, or /dev/null for a
// console), so the layer's writes and closes act on something real.
int fake_open(const char* path, int flags) {
  const std::string name = path;
  g_fake->log("open " + name);
  g_fake->open_flags.push_back(flags);
  int fd = -1;
  if (name == pcspkr::kEventDevicePath) {
    if (g_fake->event_device_error != 0) {
      errno = g_fake->event_device_error;
      return -1;
    }
    fd = dup(g_fake->event_write_fd);
  } else {
    fd = open("/dev/null", flags);
  }
  g_fake->open_fds.push_back(fd);
  return fd;
}

int fake_close(int fd) {
  g_fake->log("close");
  std::erase(g_fake->open_fds, fd);
  return close(fd);
}

// Each call is logged once it has acted, so whoever reads the log sees its effect.
ssize_t fake_write(int fd, const void* data, size_t size) {
  const ssize_t written = g_fake->event_write_error == 0 ? write(fd, data, size) : -1;
  g_fake->log("write " + std::to_string(size));
  if (written < 0 && g_fake->event_write_error != 0) errno = g_fake->event_write_error;
  return written;
}

int fake_sound_ioctl(int, unsigned int count_ticks) {
  if (g_fake->console_sounds) g_fake->sound_counts.push_back(count_ticks);
  g_fake->log("KIOCSOUND " + std::to_string(count_ticks));
  if (!g_fake->console_sounds) {
    errno = ENOTTY;
    return -1;
  }
  return 0;
}

int fake_ioperm(unsigned long first_port, unsigned long count, int turn_on) {
  g_fake->log("ioperm " + hex(static_cast<unsigned>(first_port)) + " " + std::to_string(count) +
              " " + std::to_string(turn_on));
  if (turn_on != 0 && !g_fake->ioperm_allowed) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

uint8_t fake_inb(uint16_t port) {
  const uint8_t value = g_fake->port_values[port];
  g_fake->log("inb " + hex(port) + " " + hex(value));
  return value;
}

void fake_outb(uint16_t port, uint8_t value) {
  g_fake->port_values[port] = value;
  g_fake->log("outb " + hex(port) + " " + hex(value));
}

int fake_drop_capabilities() {
  g_fake->log("drop capabilities");
  return 0;
}

}  // namespace

// The line reaches `log_fd` last, from the stack: once a reader sees it, the call has
// nothing left to free (the lines that mark a tone are short enough to need no heap), so a
// signal sent then never meets the allocator half-way.
void FakeSystem::log(const std::string& call) {
  calls.push_back(call);
  if (log_fd < 0) return;
  char line[128];
  const size_t length = std::min(call.size(), sizeof line - 1);
  memcpy(line, call.data(), length);
  line[length] = '\n';
  [[maybe_unused]] const ssize_t written = ::write(log_fd, line, length + 1);
}

const pcspkr::SystemCalls FakeSystem::kCalls = {
    .open = fake_open,
    .close = fake_close,
    .write = fake_write,
    .sound_ioctl = fake_sound_ioctl,
    .ioperm = fake_ioperm,
    .inb = fake_inb,
    .outb = fake_outb,
    .drop_capabilities = fake_drop_capabilities,
    .getuid = [] { return g_fake->uid; },
    .geteuid = [] { return g_fake->euid; },
    .getgid = [] { return g_fake->gid; },
    .getegid = [] { return g_fake->egid; },
};

FakeSystem::FakeSystem() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    event_read_fd = ends[0];
    event_write_fd = ends[1];
  }
  g_fake = this;
}

FakeSystem::~FakeSystem() {
  for (int fd : open_fds) close(fd);
  close(event_read_fd);
  close(event_write_fd);
  g_fake = nullptr;
}

std::vector<std::string> FakeSystem::take_events() {
  std::vector<std::string> events;
  input_event event;
  while (read(event_read_fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
    if (event.type == EV_SND && event.code == SND_TONE) {
      events.push_back("tone " + std::to_string(event.value));
    } else if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0) {
      events.push_back("report");
    } else {
      events.push_back("unexpected event type " + std::to_string(event.type));
    }
  }
  return events;
}

std::vector<std::string> FakeSystem::calls_starting(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.starts_with(prefix)) found.push_back(call);
  }
  return found;
}
