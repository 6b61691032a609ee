// The queue of stamped port writes from the program's thread to the sound output.
#include "speaker/port_write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "speaker/pc_speaker_model.h"
#include "tone/pit.h"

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

// The tone routine's writes for `tones` tones of `count_ticks` from `start_ns`, each
// `tone_ns` long and as far apart, into `queue`, as port_write queues them: the program's
// own model of the ports supplies the state kept while the queue is full.
template <typename Queue>
void queue_tones(Queue& queue, speaker::PcSpeakerModel& ports, int tones, int64_t start_ns,
                 int64_t tone_ns, bool last_left_sounding = false) {
  auto write = [&](int64_t at_ns, uint16_t port, uint8_t value) {
    ports.write(port, value);
    queue.push_keeping_state({at_ns, port, value}, [&] { return ports.state_writes(); });
  };
  for (int i = 0; i < tones; ++i) {
    const int64_t on_ns = start_ns + 2 * i * tone_ns;
    write(on_ns, pit::kCommandPort, pit::kChannel2SquareWave);
    write(on_ns, pit::kChannel2Port, static_cast<uint8_t>(0x97 + i));
    write(on_ns, pit::kChannel2Port, 0x0A);
    write(on_ns, pit::kPortB, pit::kSpeakerOn);
    if (!last_left_sounding || i + 1 < tones) write(on_ns + tone_ns, pit::kPortB, 0);
  }
}

struct Drained {
  std::vector<StampedPortWrite> writes;
  speaker::PcSpeakerModel ports;  // what the consumer's model ends as
};

template <typename Queue>
Drained drain(Queue& queue) {
  Drained drained;
  while (const StampedPortWrite* write = queue.front()) {
    drained.writes.push_back(*write);
    drained.ports.write(write->port, write->value);
    queue.pop();
  }
  return drained;
}

void expect_same_ports(const speaker::PcSpeakerModel& played,
                       const speaker::PcSpeakerModel& program) {
  EXPECT_EQ(played.read(pit::kPortB), program.read(pit::kPortB));
  EXPECT_EQ(played.count_ticks(), program.count_ticks());
  EXPECT_EQ(played.sounding(), program.sounding());
  EXPECT_EQ(played.counting(), program.counting());
}

// Twenty tones into a queue of 4: the first tone's command, count and gate-on come through
// as they were, then a silence at the first write that did not fit (that tone's gate-off:
// it ends when the program ended it), then the program's latest state at its latest
// write's moment. Whether the program left the speaker silent or sounding, it ends so.
TEST(PortWriteQueue, AFullQueueKeepsTheLatestState) {
  for (const bool left_sounding : {false, true}) {
    PortWriteQueue<4> queue;
    speaker::PcSpeakerModel program;
    queue_tones(queue, program, 20, 1'000'000, 1'000, left_sounding);
    EXPECT_FALSE(queue.empty());
    const Drained drained = drain(queue);
    EXPECT_TRUE(queue.empty());
    ASSERT_GT(drained.writes.size(), 5u);
    EXPECT_EQ(drained.writes[3].port, pit::kPortB) << "the queue's own writes, in order";
    EXPECT_EQ(drained.writes[3].value, pit::kSpeakerOn);
    EXPECT_EQ(drained.writes[4].time_ns, 1'001'000);
    EXPECT_EQ(drained.writes[4].port, pit::kPortB);
    EXPECT_EQ(drained.writes[4].value & pit::kSpeakerOn, 0) << "the sounding tone ends then";
    const int64_t latest_ns = left_sounding ? 1'000'000 + 38'000 : 1'000'000 + 39'000;
    EXPECT_EQ(drained.writes.back().time_ns, latest_ns);
    expect_same_ports(drained.ports, program);
    // Once drained, the queue takes writes one by one as before: a tone's first four.
    queue_tones(queue, program, 1, 2'000'000, 1'000, true);
    const Drained after = drain(queue);
    ASSERT_EQ(after.writes.size(), 4u) << "left sounding: " << left_sounding;
    EXPECT_EQ(after.writes[0].port, pit::kCommandPort);
    EXPECT_EQ(after.writes[3].time_ns, 2'000'000);
  }
}

// A producer far faster than its consumer, across threads: whatever the queue dropped,
// the consumer's model ends as the program's, every write it takes is in time order, and
// the queue keeps coming back to taking writes one by one.
TEST(PortWriteQueue, UnderOverflowTheConsumerEndsAsTheProgram) {
  static PortWriteQueue<16> queue;
  speaker::PcSpeakerModel program;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int burst = 0; burst < 200; ++burst) {
      queue_tones(queue, program, 10, burst * 1'000'000LL, 1'000, burst % 2 == 0);
      std::this_thread::yield();
    }
    done.store(true);
  });
  speaker::PcSpeakerModel played;
  int64_t last_ns = 0;
  size_t taken = 0;
  while (!done.load() || !queue.empty()) {
    const StampedPortWrite* write = queue.front();
    if (write == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_GE(write->time_ns, last_ns) << "write " << taken;
    last_ns = write->time_ns;
    played.write(write->port, write->value);
    queue.pop();
    ++taken;
  }
  producer.join();
  expect_same_ports(played, program);
  EXPECT_GT(taken, 16u);
}

// A producer rewriting the kept state all the time while the consumer takes it: every
// state taken is one the producer kept, whole (each write of state i carries i, stamped i),
// never one half rewritten, and never an entry left over from an earlier replay (the writes
// come in time order). A fast consumer of a small queue meets both races often; queues of
// several sizes, as each size meets them at its own pace.
struct Races {
  int64_t torn = 0;          // writes of one state stamped with another's moment
  int64_t out_of_order = 0;  // writes before the one taken last
};

template <size_t kCapacity>
Races race_producer_and_consumer() {
  PortWriteQueue<kCapacity> queue;
  constexpr int64_t kWrites = 200000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int64_t i = 1; i <= kWrites; ++i) {
      const uint8_t tag = static_cast<uint8_t>(i);
      queue.push_keeping_state({i, pit::kChannel2Port, tag}, [tag] {
        return speaker::PortStateWrites{
            {{pit::kChannel2Port, tag}, {pit::kChannel2Port, tag}, {pit::kPortB, 0}},
            3
        };
      });
    }
    done.store(true);
  });
  Races races;
  int64_t last_ns = 0;
  while (!done.load() || !queue.empty()) {
    const StampedPortWrite* write = queue.front();
    if (write == nullptr) continue;
    races.out_of_order += write->time_ns < last_ns;
    races.torn +=
        write->port == pit::kChannel2Port && write->value != static_cast<uint8_t>(write->time_ns);
    last_ns = std::max(last_ns, write->time_ns);
    queue.pop();
  }
  producer.join();
  return races;
}

TEST(PortWriteQueue, AKeptStateIsTakenWholeOrNotAtAll) {
  for (int round = 0; round < 2; ++round) {
    for (const Races& races : {race_producer_and_consumer<1>(), race_producer_and_consumer<2>(),
                               race_producer_and_consumer<4>(), race_producer_and_consumer<8>()}) {
      EXPECT_EQ(races.torn, 0) << "writes of one state stamped with another's moment";
      EXPECT_EQ(races.out_of_order, 0) << "writes before the one taken last";
    }
  }
}

}  // namespace
