// A pure model of the PC's speaker hardware: timer channel 2 and port B, fed the port
// writes the tone routine makes. It holds no clock: it says what each write does to the
// speaker's input, and the renderer places that at the write's moment.
#pragma once

#include <stdint.h>

namespace speaker {

// The timer's input clock: the PC's 14.31818 MHz crystal (105/88 MHz * 12) divided by 12.
constexpr double kTimerInputClockHz = 105e6 / 88;

// What a port write did to the speaker's input, for the renderer to follow.
enum class SignalChange : uint8_t {
  kNone,             // the timer's output carries on as it was
  kWaveRestarted,    // the counter reloaded: the square wave starts anew, high
  kCountAtNextHalf,  // a new count takes over at the end of the current half-cycle
  kOutputHeldHigh,   // the counter stopped, its output sits high
};

// A port write without its moment.
struct PortByte {
  uint16_t port;
  uint8_t value;
};

// The writes that bring a model fresh from reset to another's state, in order.
struct PortStateWrites {
  static constexpr int kMostWrites = 6;
  PortByte writes[kMostWrites];
  int count;
};

class PcSpeakerModel {
 public:
  // Applies one port write. Ports other than 0x42, 0x43 and 0x61 are ignored.
  SignalChange write(uint16_t port, uint8_t value);

  // Port 0x61 reads back every bit as last written; other ports read as an empty bus.
  uint8_t read(uint16_t port) const;

  // The loaded count in timer ticks, 1 to 65536 (a written 0 means 65536); 0 before any.
  uint32_t count_ticks() const { return count_ticks_; }

  // The tone the loaded count plays, in hertz; 0 before any count is loaded.
  double frequency_hz() const;

  // Gate and speaker data both on: the channel's wave reaches the speaker.
  bool sounding() const;

  // Port B's speaker data bit: the speaker follows the timer's output (off: at rest).
  bool speaker_connected() const;

  // The counter runs a square wave: a count is loaded, the gate is on, no command is
  // awaiting its count, and the mode is the square wave (other modes hold the output high).
  bool counting() const;

  // The writes that bring a fresh model to this state: what port 0x61 reads, the count and
  // mode, a command awaiting its count, a low byte awaiting its high byte. Port 0x61 last.
  PortStateWrites state_writes() const;

  // Ticks the output stays high, then low, in one period of the square wave.
  static uint32_t high_ticks(uint32_t count_ticks) { return (count_ticks + 1) / 2; }
  static uint32_t low_ticks(uint32_t count_ticks) { return count_ticks / 2; }

 private:
  SignalChange write_command(uint8_t command);
  SignalChange write_count_byte(uint8_t value);
  SignalChange load_count(uint32_t raw_count);
  SignalChange write_port_b(uint8_t value);
  bool gate_on() const;

  uint8_t port_b_ = 0;            // port 0x61 as last written
  uint32_t count_ticks_ = 0;      // the count the counter reloads from, 0 before any
  uint8_t access_mode_ = 3;       // bits 5-4 of the command: 1 low byte, 2 high byte, 3 both
  bool square_wave_mode_ = true;  // mode 3 (or its alias 7); other modes are not modelled
  bool awaiting_count_ = false;   // a command arrived: the counter waits for its count
  bool expecting_high_ = false;   // the byte flip-flop: the low byte has arrived
  uint8_t low_byte_ = 0;          // the low byte, kept until the high byte completes the count
};

}  // namespace speaker
