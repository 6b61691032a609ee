/*
 * Both port functions go to one shared recorder, which logs accesses in order and answers a read
 * from the port's script or, failing that, its last write.
 */
#include "tests/doubles/port_recorder.h"

#include <iomanip>

#include "tone/ports.h"

std::ostream& operator<<(std::ostream& out, const PortAccess& access) {
  return out << (access.kind == PortAccess::Kind::kRead ? "in " : "out ") << std::hex
             << std::setfill('0') << "0x" << std::setw(2) << access.port << " 0x" << std::setw(2)
             << int(access.value) << std::dec;
}

// Also drops the on_write hook and the last written values, so unscripted reads give 0 again.
void PortRecorder::reset() { *this = PortRecorder(); }

void PortRecorder::script_reads(uint16_t port, std::vector<uint8_t> values) {
  // Replaces whatever was left of an earlier script for this port.
  scripted_[port].assign(values.begin(), values.end());
}

uint8_t PortRecorder::read(uint16_t port) {
  uint8_t value = last_written_[port];
  auto& scripted = scripted_[port];
  if (!scripted.empty()) {
    value = scripted.front();
    scripted.pop_front();
  }
  accesses_.push_back(port_in(port, value));
  return value;
}

void PortRecorder::write(uint16_t port, uint8_t value) {
  // Logged and stored before the hook runs, so the hook already sees this write.
  accesses_.push_back(port_out(port, value));
  last_written_[port] = value;
  if (on_write) on_write(port, value);
}

PortRecorder& port_recorder() {
  static PortRecorder recorder;
  return recorder;
}

uint8_t port_read(uint16_t port) { return port_recorder().read(port); }
void port_write(uint16_t port, uint8_t value) { port_recorder().write(port, value); }
