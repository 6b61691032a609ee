// The host's port seam, with no sound device open.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_speaker.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

// Without a device (start() never called, or no device opened) the ports still behave:
// the tone routine's read-modify-write of port 0x61 sees what it wrote.
TEST(EmulatedSpeakerPorts, WorkWithoutASoundDevice) {
  for (const uint8_t value : {0x00, 0x03, 0xFC, 0x5A}) {
    port_write(pit::kPortB, value);
    EXPECT_EQ(port_read(pit::kPortB), value);
  }
  port_write(pit::kCommandPort, pit::kChannel2SquareWave);
  port_write(pit::kChannel2Port, 0x97);
  port_write(pit::kChannel2Port, 0x0A);
  EXPECT_EQ(port_read(pit::kPortB), 0x5A) << "timer writes leave port B alone";
  host_speaker_silence_now();
  host_speaker_finish();  // nothing was started: returns at once
  EXPECT_EQ(host_speaker_problem(), "");
  port_write(pit::kPortB, 0x00);
  EXPECT_EQ(port_read(pit::kPortB), 0x00);
}

}  // namespace
