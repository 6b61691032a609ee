// The PC's speaker hardware as the tone routine programs it.
#pragma once

#include <stdint.h>

namespace pit {

// Intel 8253/8254 programmable interval timer.
constexpr uint16_t kCommandPort = 0x43;     // mode/command register
constexpr uint16_t kChannel2Port = 0x42;    // channel 2 count register (the speaker's)
constexpr int32_t kInputClockHz = 1193182;  // 0x1234DE, the timer's input clock, rounded

// Channel 2 (bits 7-6 = 10), low byte then high byte (5-4 = 11),
// mode 3 square-wave generator (3-1 = 011), binary counting (0 = 0).
constexpr uint8_t kChannel2SquareWave = 0xB6;

// System control port B (8255 port B on the PC/XT).
constexpr uint16_t kPortB = 0x61;
constexpr uint8_t kTimer2Gate = 0x01;   // bit 0: lets channel 2 count
constexpr uint8_t kSpeakerData = 0x02;  // bit 1: connects channel 2's output to the speaker
constexpr uint8_t kSpeakerOn = kTimer2Gate | kSpeakerData;

}  // namespace pit
