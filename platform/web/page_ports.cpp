// The port seam in the page: the emulated speaker. The program's own view of
// the ports (what port 0x61 reads back) is the speaker model here in the
// worker; every write also goes, stamped, to the audio worklet, whose copy of
// the same model and renderer plays it a constant delay behind.
#include "speaker/pc_speaker_model.h"
#include "platform/web/page_bridge.h"
#include "tone/ports.h"

namespace {

speaker::PcSpeakerModel program_ports;

}  // namespace

uint8_t port_read(uint16_t port) { return program_ports.read(port); }

void port_write(uint16_t port, uint8_t value) {
  program_ports.write(port, value);
  page::queue_port_write(port, value);
}
