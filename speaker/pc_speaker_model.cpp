#include "speaker/pc_speaker_model.h"

#include "tone/pit.h"

namespace speaker {
namespace {

// Timer command byte (8254 control word):
//   bits 7-6  counter select: 00, 01, 10 = channel 0, 1, 2; 11 = read-back command
//   bits 5-4  access: 00 latch the count, 01 low byte only, 10 high byte only, 11 low then high
//   bits 3-1  mode: 011 (and 111) square-wave generator
//   bit  0    BCD counting (not modelled: counts are binary)
constexpr uint8_t kCounterSelectMask = 0xC0;
constexpr uint8_t kSelectChannel2 = 0x80;
constexpr int kAccessShift = 4;
constexpr uint8_t kAccessMask = 0x03;
constexpr uint8_t kAccessLatch = 0;
constexpr uint8_t kAccessLowOnly = 1;
constexpr uint8_t kAccessHighOnly = 2;
constexpr int kModeShift = 1;
constexpr uint8_t kModeMask = 0x07;
constexpr uint8_t kModeSquareWave = 3;
constexpr uint8_t kModeSquareWaveAlias = 7;

constexpr uint32_t kFullCount = 65536;  // a written count of 0
constexpr uint8_t kEmptyBus = 0xFF;     // what a port nothing answers on reads as

}  // namespace

SignalChange PcSpeakerModel::write(uint16_t port, uint8_t value) {
  if (port == pit::kCommandPort) return write_command(value);
  if (port == pit::kChannel2Port) return write_count_byte(value);
  if (port == pit::kPortB) return write_port_b(value);
  return SignalChange::kNone;
}

uint8_t PcSpeakerModel::read(uint16_t port) const {
  return port == pit::kPortB ? port_b_ : kEmptyBus;
}

double PcSpeakerModel::frequency_hz() const {
  return count_ticks_ == 0 ? 0.0 : kTimerInputClockHz / count_ticks_;
}

bool PcSpeakerModel::sounding() const { return (port_b_ & pit::kSpeakerOn) == pit::kSpeakerOn; }

bool PcSpeakerModel::speaker_connected() const { return (port_b_ & pit::kSpeakerData) != 0; }

bool PcSpeakerModel::gate_on() const { return (port_b_ & pit::kTimer2Gate) != 0; }

bool PcSpeakerModel::counting() const {
  return count_ticks_ != 0 && gate_on() && !awaiting_count_ && square_wave_mode_;
}

// A command for channel 2 resets its logic: the output goes high, the byte flip-flop expects
// the low byte, and the counter stops until the new count arrives. A latch command only
// freezes the count for reading, which this model does not offer, so it changes nothing.
SignalChange PcSpeakerModel::write_command(uint8_t command) {
  if ((command & kCounterSelectMask) != kSelectChannel2) return SignalChange::kNone;
  const uint8_t access = (command >> kAccessShift) & kAccessMask;
  if (access == kAccessLatch) return SignalChange::kNone;
  const uint8_t mode = (command >> kModeShift) & kModeMask;
  access_mode_ = access;
  square_wave_mode_ = mode == kModeSquareWave || mode == kModeSquareWaveAlias;
  awaiting_count_ = true;
  expecting_high_ = false;
  return SignalChange::kOutputHeldHigh;
}

SignalChange PcSpeakerModel::write_count_byte(uint8_t value) {
  if (access_mode_ == kAccessLowOnly) return load_count(value);
  if (access_mode_ == kAccessHighOnly) return load_count(static_cast<uint32_t>(value) << 8);
  if (!expecting_high_) {
    low_byte_ = value;
    expecting_high_ = true;
    return SignalChange::kNone;
  }
  expecting_high_ = false;
  return load_count(low_byte_ | (static_cast<uint32_t>(value) << 8));
}

// After a command the counter starts from the new count at once (if its gate is on); a count
// written while it runs takes over at the end of the current half-cycle.
SignalChange PcSpeakerModel::load_count(uint32_t raw_count) {
  const bool was_counting = counting();
  count_ticks_ = raw_count == 0 ? kFullCount : raw_count;
  if (was_counting) return SignalChange::kCountAtNextHalf;
  awaiting_count_ = false;
  return counting() ? SignalChange::kWaveRestarted : SignalChange::kNone;
}

// The gate going on reloads the counter, which starts high; going off stops it, high.
SignalChange PcSpeakerModel::write_port_b(uint8_t value) {
  const bool gate_was_on = gate_on();
  port_b_ = value;
  if (gate_on() == gate_was_on) return SignalChange::kNone;
  return counting() ? SignalChange::kWaveRestarted : SignalChange::kOutputHeldHigh;
}

PortStateWrites PcSpeakerModel::state_writes() const {
  PortStateWrites state{};
  auto add = [&state](uint16_t port, uint8_t value) {
    state.writes[state.count++] = {port, value};
  };
  const uint8_t mode = square_wave_mode_ ? kModeSquareWave : 0;
  auto command = [mode](uint8_t access) {
    return static_cast<uint8_t>(kSelectChannel2 | access << kAccessShift | mode << kModeShift);
  };
  const uint8_t low = static_cast<uint8_t>(count_ticks_ & 0xFF);
  const uint8_t high = static_cast<uint8_t>((count_ticks_ >> 8) & 0xFF);
  if (count_ticks_ != 0 && !awaiting_count_) {
    // The count was loaded in the access mode now set.
    add(pit::kCommandPort, command(access_mode_));
    if (access_mode_ != kAccessHighOnly) add(pit::kChannel2Port, low);
    if (access_mode_ != kAccessLowOnly) add(pit::kChannel2Port, high);
  } else if (count_ticks_ != 0) {
    // A command since the count: the old count first, then the command that awaits.
    add(pit::kCommandPort, command(kAccessMask));
    add(pit::kChannel2Port, low);
    add(pit::kChannel2Port, high);
    add(pit::kCommandPort, command(access_mode_));
  } else if (awaiting_count_) {
    add(pit::kCommandPort, command(access_mode_));
  }
  if (expecting_high_) add(pit::kChannel2Port, low_byte_);
  add(pit::kPortB, port_b_);
  return state;
}

}  // namespace speaker
