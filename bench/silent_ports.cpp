// Ports that reach nothing, for benchmarks of code that never sounds.
#include "tone/ports.h"

uint8_t port_read(uint16_t) { return 0; }
void port_write(uint16_t, uint8_t) {}
