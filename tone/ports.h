// The port seam: the only way the tone routine reaches hardware.
// Each platform links exactly one implementation (real in/out instructions,
// the emulated speaker, the kernel's speaker device, or a test recorder).
#pragma once

#include <stdint.h>

// Reads one byte from an I/O port; the byte comes back zero-extended.
uint8_t port_read(uint16_t port);

// Writes one byte to an I/O port.
void port_write(uint16_t port, uint8_t value);
