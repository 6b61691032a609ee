// What the compiler may call in a freestanding 16-bit build, where neither a
// C library nor the host's libgcc (32-bit code) can serve. ES = DS = the one
// segment of the .COM, so the string instructions reach all memory we own.
#include <stddef.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(length) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t length) {
  if (destination <= source) return memcpy(destination, source, length);
  // Overlapping with the source below: copy from the top down.
  char* d = static_cast<char*>(destination) + length - 1;
  const char* s = static_cast<const char*>(source) + length - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
  return destination;
}

void* memset(void* destination, int value, size_t length) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
  return destination;
}

// A pure virtual function called through a half-built object. It cannot
// happen in this program, so there is nothing better to do than stop here.
void __cxa_pure_virtual() {
  for (;;) {
  }
}

}  // extern "C"
