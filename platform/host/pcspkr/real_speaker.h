// The machine's own PC speaker behind the port seam (tone/ports.h) and the host speaker
// seam (platform/host/host_speaker.h), reached the first of three ways that is open:
//   1. the kernel's speaker input device: EV_SND/SND_TONE events with the frequency in
//      hertz (permission from a udev rule),
//   2. the console's KIOCSOUND ioctl with the timer count (on a Linux virtual console),
//   3. I/O permission for exactly ports 0x42, 0x43 and 0x61 (the CAP_SYS_RAWIO capability),
//      and then the tone routine's very bytes go to the hardware.
// For the first two the channel-2 model follows every port write, decodes the tone the
// hardware would play, and answers port reads, so port 0x61 reads back what was written.
// It refuses to run setuid or setgid, asked before the program takes any other step;
// device paths open without waiting, whatever is there; once the ports are granted, every
// capability is dropped.
#pragma once

#include "platform/host/pcspkr/system_calls.h"

namespace pcspkr {

// The kernel's speaker device, as the pcspkr module names it.
constexpr const char* kEventDevicePath = "/dev/input/by-path/platform-pcspkr-event-spkr";

// Terminals KIOCSOUND is tried on: the controlling one, then the foreground console.
constexpr const char* kConsolePaths[] = {"/dev/tty", "/dev/tty0", "/dev/console"};

enum class Way : int {
  kNone,         // not started, or finished
  kEventDevice,  // EV_SND events
  kConsole,      // KIOCSOUND
  kPorts,        // inb/outb after ioperm
};

// Which way host_speaker_start() took.
Way way_in_use();

// Replaces the system calls the layer makes (tests); call it while no way is in use.
void use_system_calls(const SystemCalls& calls);

}  // namespace pcspkr
