// The port seam: the only way the tone routine reaches hardware. BP (tone/bp.cpp) calls
// these two and nothing else; what answers them is chosen at link time, one definition a
// program, so a port write is followed from BP to the sound by finding which file the
// program links:
//   build/tones          platform/host/speaker/emulated_speaker.cpp: the channel-2 model
//                        answers reads; each write is stamped and queued to the audio
//                        callback (stream_callback.cpp, sdl_callback.cpp), where speaker/
//                        renders it into the samples the sound server or SDL2 plays
//   build/tones-pcspkr   platform/host/pcspkr/real_speaker.cpp: the machine's own speaker,
//                        through the kernel's speaker device, the console, or the ports
//   TONES.COM            platform/dos/ports.cpp: the in and out instructions
//   the page             platform/web/page_ports.cpp: the model in the worker answers
//                        reads; each write goes to the audio worklet, which renders it with
//                        the same speaker/ code
//   unit and terminal    tests/doubles/port_recorder.cpp: every access recorded in order,
//   tests                port 0x61 reading back what was written
//   busy_wait_bench      bench/silent_ports.cpp: ports that do nothing
#pragma once

#include <stdint.h>

// Reads one byte from an I/O port; the byte comes back zero-extended.
uint8_t port_read(uint16_t port);

// Writes one byte to an I/O port.
void port_write(uint16_t port, uint8_t value);
