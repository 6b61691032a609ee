// BP's busy-wait, in a file of its own: a build may compile it more than one
// way (the DOS program has it with coprocessor and with software doubles).
#include "tone/bp.h"

namespace tone {

double busy_wait(double passes) {
  double counter = 0.0;
  while (passes > counter) {
    counter = counter + 1.0;
    // An empty statement the optimiser must keep: without it the loop has
    // no effect and is deleted. It keeps the counter in a register.
    asm volatile("");
  }
  return counter;
}

}  // namespace tone
