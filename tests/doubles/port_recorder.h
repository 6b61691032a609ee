// A stand-in for the I/O ports that records every access in order.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

struct PortAccess {
  enum class Kind { kRead, kWrite };
  Kind kind;
  uint16_t port;
  uint8_t value;  // written, or given back

  bool operator==(const PortAccess&) const = default;
};

inline PortAccess port_in(uint16_t port, uint8_t value) {
  return {PortAccess::Kind::kRead, port, value};
}
inline PortAccess port_out(uint16_t port, uint8_t value) {
  return {PortAccess::Kind::kWrite, port, value};
}

std::ostream& operator<<(std::ostream& out, const PortAccess& access);

class PortRecorder {
 public:
  // Forgets all accesses and scripted values.
  void reset();

  // The next reads of `port` give these values, in order; after them a read
  // gives the last value written to the port (0 before any).
  void script_reads(uint16_t port, std::vector<uint8_t> values);

  // Called after each write, for tests that act while a tone is set up.
  std::function<void(uint16_t port, uint8_t value)> on_write;

  const std::vector<PortAccess>& accesses() const { return accesses_; }

  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

 private:
  std::vector<PortAccess> accesses_;
  std::map<uint16_t, std::deque<uint8_t>> scripted_;
  std::map<uint16_t, uint8_t> last_written_;
};

// The one recorder behind port_read and port_write in test builds.
PortRecorder& port_recorder();
