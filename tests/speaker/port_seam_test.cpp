// The host's port seam and the queue behind it, with no sound device open.
#include <gtest/gtest.h>

#include <thread>

#include "platform/host/speaker/emulated_speaker.h"
#include "speaker/port_write_queue.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

TEST(PortWriteQueue, HandsOverEveryWriteInOrderAcrossThreads) {
  static PortWriteQueue<64> queue;
  constexpr int64_t kWrites = 200000;
  std::thread producer([] {
    for (int64_t i = 0; i < kWrites; ++i) {
      while (!queue.push({i, static_cast<uint16_t>(i & 0xFFFF), static_cast<uint8_t>(i)})) {
        std::this_thread::yield();
      }
    }
  });
  int64_t expected = 0;
  while (expected < kWrites) {
    const StampedPortWrite* write = queue.front();
    if (write == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(write->time_ns, expected);
    ASSERT_EQ(write->port, static_cast<uint16_t>(expected & 0xFFFF));
    ASSERT_EQ(write->value, static_cast<uint8_t>(expected));
    queue.pop();
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(queue.empty());
}

TEST(PortWriteQueue, RefusesWritesWhenFull) {
  PortWriteQueue<4> queue;
  EXPECT_EQ(queue.front(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.push({i, 0x61, 0}));
  EXPECT_FALSE(queue.push({4, 0x61, 0}));
  queue.pop();
  EXPECT_TRUE(queue.push({5, 0x61, 0}));
  EXPECT_EQ(queue.front()->time_ns, 1);
}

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
  emulated_speaker_silence_now();
  std::string problem;
  emulated_speaker_finish(problem);  // nothing was started: returns at once
  port_write(pit::kPortB, 0x00);
  EXPECT_EQ(port_read(pit::kPortB), 0x00);
}

}  // namespace
