// The real PC speaker: the three ways in as a table, tried in order; the port seam over
// the one taken. Only host_speaker_may_run() and host_speaker_start() allocate; the
// silencing is async-signal-safe.
#include "platform/host/pcspkr/real_speaker.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <string.h>

#include <string>

#include "platform/host/host_speaker.h"
#include "speaker/pc_speaker_model.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace pcspkr {
namespace {

constexpr unsigned long kTimerPortCount = 2;  // 0x42 (channel 2's count) and 0x43 (command)
constexpr unsigned long kPortBCount = 1;      // 0x61

const SystemCalls* system_calls = &linux_system_calls();         // the kernel's, or a test's fake
volatile sig_atomic_t way_taken = static_cast<int>(Way::kNone);  // a Way: kNone when none
volatile sig_atomic_t held_fd = -1;        // the event device or the console, while one is in use
speaker::PcSpeakerModel ports_as_written;  // decoded for the event device and the console
uint32_t tone_sent = 0;                    // the hertz or count last sent; 0 while silent

// Whatever sits at a device path (a FIFO with no reader, say), opening it never waits.
constexpr int kOpenFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;

// --- The kernel's speaker device: a tone event and a report marker per change.

struct ToneEvents {
  input_event tone;
  input_event report;
};

constexpr ToneEvents tone_events(int32_t frequency_hz) {
  ToneEvents events{};
  events.tone.type = EV_SND;
  events.tone.code = SND_TONE;
  events.tone.value = frequency_hz;
  events.report.type = EV_SYN;
  events.report.code = SYN_REPORT;
  return events;
}

constexpr ToneEvents kSilenceEvents = tone_events(0);

bool send_events(const ToneEvents& events) {
  return system_calls->write(held_fd, &events, sizeof events) ==
         static_cast<ssize_t>(sizeof events);
}

std::string event_device_missing(int error) {
  const std::string path = kEventDevicePath;
  if (error == ENOENT) return "the pcspkr module is not loaded (no " + path + ")";
  if (error == EACCES || error == EPERM) {
    return "no write access to " + path + " (a udev rule can give it)";
  }
  return path + ": " + strerror(error);
}

bool take_device(std::string& missing) {
  const int fd = system_calls->open(kEventDevicePath, kOpenFlags);
  if (fd < 0) {
    missing = event_device_missing(errno);
    return false;
  }
  held_fd = fd;
  if (send_events(kSilenceEvents)) return true;
  missing = event_device_missing(errno);
  system_calls->close(fd);
  held_fd = -1;
  return false;
}

// The tone the ports now ask for: the channel's wave reaching the speaker, or none.
bool model_sounding() { return ports_as_written.counting() && ports_as_written.sounding(); }

// The kernel takes whole hertz and plays them as the count 1193182 / hertz, so the hertz
// sent are 1193182 / count, the division its own KIOCSOUND makes: the count comes back
// unchanged for every count up to 1091 (1093 Hz and up), and otherwise as the console way
// plays it. Rounding instead would move high tones by a count: 2000 Hz, count 596, sent as
// 2002 Hz, would play count 595 (2005.35 Hz).
uint32_t device_hz() {
  return model_sounding()
             ? static_cast<uint32_t>(pit::kInputClockHz) / ports_as_written.count_ticks()
             : 0;
}

void write_device(uint16_t port, uint8_t value) {
  ports_as_written.write(port, value);
  const uint32_t frequency_hz = device_hz();
  if (frequency_hz == tone_sent) return;
  if (send_events(tone_events(static_cast<int32_t>(frequency_hz)))) tone_sent = frequency_hz;
}

void silence_device() { send_events(kSilenceEvents); }

void resume_device() {
  const uint32_t frequency_hz = device_hz();
  if (send_events(tone_events(static_cast<int32_t>(frequency_hz)))) tone_sent = frequency_hz;
}

// --- The console's KIOCSOUND: the count itself.

bool take_console(std::string& missing) {
  for (const char* path : kConsolePaths) {
    const int fd = system_calls->open(path, kOpenFlags | O_NOCTTY);
    if (fd < 0) continue;
    if (system_calls->sound_ioctl(fd, 0) == 0) {
      held_fd = fd;
      return true;
    }
    system_calls->close(fd);
  }
  missing = "no Linux console to sound through (KIOCSOUND)";
  return false;
}

void write_console(uint16_t port, uint8_t value) {
  ports_as_written.write(port, value);
  const uint32_t count_ticks = model_sounding() ? ports_as_written.count_ticks() : 0;
  if (count_ticks == tone_sent) return;
  if (system_calls->sound_ioctl(held_fd, count_ticks) == 0) tone_sent = count_ticks;
}

void silence_console() { system_calls->sound_ioctl(held_fd, 0); }

void resume_console() {
  const uint32_t count_ticks = model_sounding() ? ports_as_written.count_ticks() : 0;
  if (system_calls->sound_ioctl(held_fd, count_ticks) == 0) tone_sent = count_ticks;
}

void close_fd() {
  system_calls->close(held_fd);
  held_fd = -1;
}

// --- I/O permission for exactly the speaker's ports: the bytes go to the hardware.

// Port B's gate and data bits as the program last wrote them, for a resume.
volatile sig_atomic_t port_b_speaker_bits = 0;

void release_ports() {
  system_calls->ioperm(pit::kPortB, kPortBCount, 0);
  system_calls->ioperm(pit::kChannel2Port, kTimerPortCount, 0);
}

// Once granted, the ports stay open to the process without any capability (giving them
// back needs none either), so every capability is dropped: the rest of the run holds none.
bool take_ports(std::string& missing) {
  missing = "no CAP_SYS_RAWIO for ports 0x42, 0x43 and 0x61";
  port_b_speaker_bits = 0;
  if (system_calls->ioperm(pit::kChannel2Port, kTimerPortCount, 1) != 0) return false;
  if (system_calls->ioperm(pit::kPortB, kPortBCount, 1) != 0) {
    system_calls->ioperm(pit::kChannel2Port, kTimerPortCount, 0);
    return false;
  }
  if (system_calls->drop_capabilities() == 0) return true;
  missing = std::string("cannot drop the capabilities ports no longer need: ") + strerror(errno);
  release_ports();
  return false;
}

uint8_t read_ports(uint16_t port) { return system_calls->inb(port); }
void write_ports(uint16_t port, uint8_t value) {
  if (port == pit::kPortB) port_b_speaker_bits = value & pit::kSpeakerOn;
  system_calls->outb(port, value);
}

// Gate and speaker data off, the other bits of port B as they were.
void silence_ports() {
  const uint8_t port_b = system_calls->inb(pit::kPortB);
  system_calls->outb(pit::kPortB, port_b & static_cast<uint8_t>(~pit::kSpeakerOn));
}

void resume_ports() {
  const uint8_t port_b = system_calls->inb(pit::kPortB) & static_cast<uint8_t>(~pit::kSpeakerOn);
  system_calls->outb(pit::kPortB, static_cast<uint8_t>(port_b | port_b_speaker_bits));
}

// --- The ways in, in the order they are tried.

uint8_t read_model(uint16_t port) { return ports_as_written.read(port); }
void write_model(uint16_t port, uint8_t value) { ports_as_written.write(port, value); }
void do_nothing() {}

struct WayIn {
  Way way;
  bool (*take)(std::string& missing);  // false, saying what is missing, when it is closed
  uint8_t (*read)(uint16_t port);
  void (*write)(uint16_t port, uint8_t value);
  void (*silence)();  // async-signal-safe
  void (*resume)();   // async-signal-safe: sounds again what the ports ask for
  void (*release)();
};

// clang-format off
constexpr WayIn kWaysIn[] = {
    {Way::kEventDevice, take_device,  read_model, write_device,  silence_device,  resume_device,  close_fd},
    {Way::kConsole,     take_console, read_model, write_console, silence_console, resume_console, close_fd},
    {Way::kPorts,       take_ports,   read_ports, write_ports,   silence_ports,   resume_ports,   release_ports},
};
// clang-format on

// Before the start and after the finish the ports are only the model's.
constexpr WayIn kNoWay = {Way::kNone, nullptr,    read_model, write_model,
                          do_nothing, do_nothing, do_nothing};

const WayIn& way_in_use_now() {
  for (const WayIn& entry : kWaysIn) {
    if (entry.way == static_cast<Way>(way_taken)) return entry;
  }
  return kNoWay;
}

bool setuid_or_setgid() {
  return system_calls->getuid() != system_calls->geteuid() ||
         system_calls->getgid() != system_calls->getegid();
}

bool may_run(std::string& problem) {
  if (!setuid_or_setgid()) return true;
  problem =
      "refusing to run setuid or setgid: give access with a udev rule or the CAP_SYS_RAWIO "
      "capability instead";
  return false;
}

SpeakerStart start(std::string& problem) {
  ports_as_written = speaker::PcSpeakerModel();
  tone_sent = 0;
  std::string missing_all;
  for (const WayIn& way : kWaysIn) {
    std::string missing;
    if (way.take(missing)) {
      way_taken = static_cast<int>(way.way);
      return SpeakerStart::kReady;
    }
    missing_all += (missing_all.empty() ? "" : "; ") + missing;
  }
  problem = "cannot reach the PC speaker: " + missing_all;
  return SpeakerStart::kRefused;
}

void finish() {
  const WayIn& way = way_in_use_now();
  way.silence();
  way_taken = static_cast<int>(Way::kNone);
  way.release();
}

}  // namespace

Way way_in_use() { return static_cast<Way>(way_taken); }

void use_system_calls(const SystemCalls& calls) { system_calls = &calls; }

}  // namespace pcspkr

bool host_speaker_may_run(std::string& problem) { return pcspkr::may_run(problem); }
SpeakerStart host_speaker_start(std::string& problem) { return pcspkr::start(problem); }
void host_speaker_finish() { pcspkr::finish(); }
std::string host_speaker_problem() { return {}; }  // any problem refuses the start
void host_speaker_silence_now() { pcspkr::way_in_use_now().silence(); }
void host_speaker_resume_now() { pcspkr::way_in_use_now().resume(); }
void host_speaker_user_active() {}  // the real speaker sounds at once

uint8_t port_read(uint16_t port) { return pcspkr::way_in_use_now().read(port); }
void port_write(uint16_t port, uint8_t value) { pcspkr::way_in_use_now().write(port, value); }
