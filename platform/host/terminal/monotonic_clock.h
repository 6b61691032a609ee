// The clock the terminal console times a lone Esc by: monotonic, so that a change of the
// wall clock never cuts the wait short or draws it out.
#pragma once

#include <stdint.h>

namespace terminal {

// Microseconds since some fixed moment.
int64_t monotonic_us();

}  // namespace terminal
