// The channel-2 and port B model: what each port write does to the hardware state.
#include "speaker/pc_speaker_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "tone/pit.h"

namespace {

using speaker::PcSpeakerModel;
using speaker::SignalChange;

// One port write as data, so that a test can list a whole sequence and replay it later.
struct Write {
  uint16_t port;
  uint8_t value;
};

// 0xB6 as a command selects channel 2, low byte then high byte, mode 3; the top two bits pick the
// channel, the next two the access and the next three the mode.
constexpr Write command(uint8_t value) { return {pit::kCommandPort, value}; }
constexpr Write count_byte(uint8_t value) { return {pit::kChannel2Port, value}; }
constexpr Write port_b(uint8_t value) { return {pit::kPortB, value}; }

// Starts from a model at power-on each time, so no case inherits state from another. What each
// write returns is dropped here; a test that checks a SignalChange makes its last write itself.
PcSpeakerModel after(const std::vector<Write>& writes) {
  PcSpeakerModel model;
  for (const Write& write : writes) model.write(write.port, write.value);
  return model;
}

// The writes run from power-on, and count_ticks is the count loaded once all of them are done,
// with 0 meaning that none has loaded.
struct CountCase {
  const char* why;
  std::vector<Write> writes;
  uint32_t count_ticks;
};

// The high byte weighs 256: 0x97 then 0x0A gives 10 * 256 + 151 = 2711. The cases that put another
// write between those two bytes expect the same 2711, which shows that the low byte is still held
// and the next byte is still taken as the high one.
TEST(PcSpeakerModel, LoadsTheCountFromItsBytesInOrder) {
  // clang-format off
  const std::vector<CountCase> cases = {
      {"low byte, then high byte", {command(0xB6), count_byte(0x97), count_byte(0x0A)}, 2711},
      {"a written 0 counts 65536", {command(0xB6), count_byte(0x00), count_byte(0x00)}, 65536},
      {"nothing loads before the high byte", {command(0xB6), count_byte(0x97)}, 0},
      {"a new command forgets a lone low byte",
       {command(0xB6), count_byte(0x34), command(0xB6), count_byte(0x00), count_byte(0x10)}, 4096},
      {"two bytes after a count make the next count, low first",
       {command(0xB6), count_byte(0xA9), count_byte(0x04), count_byte(0xEF), count_byte(0x02)},
       751},
      {"a command for channel 0 leaves channel 2's flip-flop alone",
       {command(0xB6), count_byte(0x97), command(0x36), count_byte(0x0A)}, 2711},
      {"a latch command leaves the flip-flop alone",
       {command(0xB6), count_byte(0x97), command(0x80), count_byte(0x0A)}, 2711},
      {"low byte only access: one byte is the count", {command(0x96), count_byte(0x40)}, 64},
      {"high byte only access: one byte is the count's high byte",
       {command(0xA6), count_byte(0x02)}, 512},
      {"a write to another port changes nothing",
       {command(0xB6), count_byte(0x97), {0x40, 0x12}, count_byte(0x0A)}, 2711},
  };
  // clang-format on
  for (const CountCase& c : cases) {
    EXPECT_EQ(after(c.writes).count_ticks(), c.count_ticks) << c.why;
  }
}

TEST(PcSpeakerModel, FrequencyIsTheInputClockOverTheCount) {
  // The input clock is 105e6 / 88, about 1,193,182 Hz, so a count of 2711 gives about 440.1 Hz.
  EXPECT_DOUBLE_EQ(after({command(0xB6), count_byte(0x97), count_byte(0x0A)}).frequency_hz(),
                   105e6 / 88 / 2711);
  EXPECT_NEAR(after({command(0xB6), count_byte(0), count_byte(0)}).frequency_hz(), 18.2065, 1e-4);
  // With no count loaded the count is 0, and the frequency must come out as 0 and not as a
  // division by it.
  EXPECT_EQ(PcSpeakerModel().frequency_hz(), 0.0) << "no count loaded yet";
}

TEST(PcSpeakerModel, PortBReadsBackEveryBitAsWritten) {
  for (const uint8_t value : {0x00, 0x01, 0x02, 0x03, 0xFC, 0x5A, 0xA5, 0xFF}) {
    EXPECT_EQ(after({port_b(value)}).read(pit::kPortB), value);
  }
  EXPECT_EQ(PcSpeakerModel().read(pit::kPortB), 0x00) << "at power-on";
}

// Bit 0 is the gate and bit 1 the data. 0xFC sets every other bit and stays silent. No count is
// loaded in these cases, so sounding() answers from port B alone, whether or not the timer is
// counting.
TEST(PcSpeakerModel, SoundsOnlyWithGateAndDataBothOn) {
  const struct {
    uint8_t port_b;
    bool sounding;
  } cases[] = {
      {0x00, false},
      {0x01, false},
      {0x02, false},
      {0x03, true },
      {0xFC, false},
      {0xFF, true }
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after({port_b(c.port_b)}).sounding(), c.sounding) << int{c.port_b};
  }
}

// The writes in before only set the scene; the change is what the one last write returns.
struct ChangeCase {
  const char* why;
  std::vector<Write> before;
  Write write;
  SignalChange change;
};

TEST(PcSpeakerModel, SaysWhatEachWriteDoesToTheWave) {
  // A 2711-tick tone with gate and data on. One case takes its elements by index to add a lone low
  // byte, so their order matters.
  const std::vector<Write> tone = {command(0xB6), count_byte(0x97), count_byte(0x0A), port_b(0x03)};
  // clang-format off
  const std::vector<ChangeCase> cases = {
      {"the gate going on restarts the wave",
       {command(0xB6), count_byte(1), count_byte(2)}, port_b(0x03), SignalChange::kWaveRestarted},
      {"the gate going off holds the output high",
       tone, port_b(0x02), SignalChange::kOutputHeldHigh},
      {"the data bit alone changes no timer state", tone, port_b(0x01), SignalChange::kNone},
      {"a command while counting holds the output high",
       tone, command(0xB6), SignalChange::kOutputHeldHigh},
      {"the count after a command restarts the wave at once",
       {port_b(0x03), command(0xB6), count_byte(0x97)}, count_byte(0x0A),
       SignalChange::kWaveRestarted},
      {"a count written while counting waits for the half-cycle's end",
       {tone[0], tone[1], tone[2], tone[3], count_byte(0xA9)}, count_byte(0x04),
       SignalChange::kCountAtNextHalf},
      {"the gate going on with no count loaded", {}, port_b(0x03), SignalChange::kOutputHeldHigh},
      {"a count with the gate off waits for the gate",
       {command(0xB6), count_byte(0x97)}, count_byte(0x0A), SignalChange::kNone},
  };
  // clang-format on
  for (const ChangeCase& c : cases) {
    // A copy of its own for each case, since write() alters the model as it reports the change.
    PcSpeakerModel model = after(c.before);
    EXPECT_EQ(model.write(c.write.port, c.write.value), c.change) << c.why;
  }
}

// The gate alone is on here, so counting() does not depend on the data bit. The three commands
// differ only in their mode bits: 3, 7 and 0.
TEST(PcSpeakerModel, CountsOnlyInTheSquareWaveModes) {
  EXPECT_TRUE(after({command(0xB6), count_byte(1), count_byte(2), port_b(1)}).counting());
  EXPECT_TRUE(after({command(0xBE), count_byte(1), count_byte(2), port_b(1)}).counting())
      << "mode 7 is mode 3";
  EXPECT_FALSE(after({command(0xB0), count_byte(1), count_byte(2), port_b(1)}).counting())
      << "mode 0 is not modelled";
}

// The two halves must add up to the count, or the pitch would drift: 239 splits into 120 and 119,
// while an even 65536 splits equally.
TEST(PcSpeakerModel, OddCountsSpendTheExtraTickHigh) {
  EXPECT_EQ(PcSpeakerModel::high_ticks(239), 120u);
  EXPECT_EQ(PcSpeakerModel::low_ticks(239), 119u);
  EXPECT_EQ(PcSpeakerModel::high_ticks(65536), 32768u);
  EXPECT_EQ(PcSpeakerModel::low_ticks(65536), 32768u);
}

// What the port-write queue keeps when it is full: the writes that bring a fresh model to
// another's state. After every prefix of each script, the replayed model reads and sounds
// as the original, and answers the next write (a count byte, a gate) as it does.
TEST(PcSpeakerModel, StateWritesRebuildTheState) {
  // clang-format off
  const std::vector<std::vector<Write>> scripts = {
    {command(0xB6), count_byte(0x97), count_byte(0x0A), port_b(0x03), port_b(0x00)},
    {port_b(0x5C), command(0xB6), count_byte(0x00), count_byte(0x00), port_b(0x5F)},
    {command(0x96), count_byte(0x40), port_b(0x03), command(0xA6), count_byte(0x12)},
    {command(0xB6), count_byte(0x97), count_byte(0x0A), port_b(0x03), command(0xB6),
     count_byte(0xA9)},
    {command(0xB0), count_byte(0x10), count_byte(0x00), port_b(0x01), command(0xB6)},
  };
  // clang-format on
  const Write next_writes[] = {count_byte(0x21), port_b(0x03), port_b(0x00), command(0xB6)};
  for (size_t s = 0; s < scripts.size(); ++s) {
    // Runs from no writes at all up to the whole script, so states between the two bytes of a
    // count are covered too.
    for (size_t n = 0; n <= scripts[s].size(); ++n) {
      PcSpeakerModel original = after({scripts[s].begin(), scripts[s].begin() + n});
      const speaker::PortStateWrites state = original.state_writes();
      PcSpeakerModel replayed;
      for (int i = 0; i < state.count; ++i) {
        replayed.write(state.writes[i].port, state.writes[i].value);
      }
      // Even a model at power-on must give at least this one write, as the index relies on count
      // being 1 or more.
      ASSERT_EQ(state.writes[state.count - 1].port, pit::kPortB) << "port 0x61 last";
      // The next writes pile up on both models rather than each starting from the rebuilt state.
      // The count byte goes first because it exposes a lone low byte, which none of the readings
      // below show: after 0xA9, the 0x21 must complete the count 0x21A9, where a model that had
      // lost the 0xA9 would take it as a low byte.
      for (const Write& next : next_writes) {
        SCOPED_TRACE(testing::Message() << "script " << s << ", first " << n << " writes");
        EXPECT_EQ(replayed.read(pit::kPortB), original.read(pit::kPortB));
        EXPECT_EQ(replayed.count_ticks(), original.count_ticks());
        EXPECT_EQ(replayed.sounding(), original.sounding());
        EXPECT_EQ(replayed.counting(), original.counting());
        EXPECT_EQ(replayed.write(next.port, next.value), original.write(next.port, next.value));
      }
    }
  }
}

}  // namespace
