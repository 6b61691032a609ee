// The BIOS and DOS services the DOS platform uses, one small function each.
// Registers a service does not return are left alone by these (the BIOS and
// DOS keep them), so only what is named is in the constraints.
#pragma once

#include <stdint.h>

namespace bios {

// int 10h AH=0Fh: the current video mode (7 is the monochrome adapter's).
inline uint8_t video_mode() {
  uint16_t ax = 0x0F00;
  asm volatile("int $0x10" : "+a"(ax) : : "bx");
  return static_cast<uint8_t>(ax);
}

// int 10h AH=02h: the cursor of page 0 to a row and column.
inline void set_cursor(uint8_t row, uint8_t column) {
  const uint16_t position = static_cast<uint16_t>(row << 8 | column);
  asm volatile("int $0x10" : : "a"(0x0200), "b"(0), "d"(position));
}

// int 16h AH=11h: whether a key is waiting (zero flag clear), taking none.
inline bool key_waiting() {
  bool waiting;
  uint16_t ax = 0x1100;
  asm volatile("int $0x16" : "=@ccnz"(waiting), "+a"(ax));
  return waiting;
}

// int 16h AH=10h: the next key of the enhanced keyboard, waiting for one.
inline uint16_t read_key() {
  uint16_t ax = 0x1000;
  asm volatile("int $0x16" : "+a"(ax));
  return ax;
}

}  // namespace bios

namespace dos {

// int 21h AX=3300h: whether DOS checks for Ctrl-C at every call, or only at
// console input and output.
inline uint8_t break_checking() {
  uint16_t dx;
  asm volatile("int $0x21" : "=d"(dx) : "a"(0x3300));
  return static_cast<uint8_t>(dx);
}

// int 21h AX=3301h.
inline void set_break_checking(uint8_t on) {
  asm volatile("int $0x21" : : "a"(0x3301), "d"(on) : "memory");
}

// int 21h AH=25h: an interrupt vector to a handler in this segment.
inline void set_vector(uint8_t number, void (*handler)()) {
  const uint16_t offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler));
  asm volatile("int $0x21" : : "a"(0x2500 | number), "d"(offset) : "memory");
}

// int 21h AH=4Ch: ends the program with a status.
[[noreturn]] inline void exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(0x4C00 | status));
  __builtin_unreachable();
}

}  // namespace dos
