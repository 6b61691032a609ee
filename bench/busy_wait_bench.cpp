// Times the tone routine's busy-wait: passes a second on this processor.
// With an argument N, makes exactly N passes and prints nothing, so that an
// instruction counter can difference two runs.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "tone/bp.h"

namespace {

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    tone::busy_wait(strtod(argv[1], nullptr));
    return 0;
  }
  constexpr double kPasses = 1e9;
  double best_s = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double start_s = seconds_now();
    tone::busy_wait(kPasses);
    const double elapsed_s = seconds_now() - start_s;
    if (elapsed_s < best_s) best_s = elapsed_s;
  }
  printf("ns_per_pass %.4f\npasses_per_second %.0f\n", best_s / kPasses * 1e9, kPasses / best_s);
  return 0;
}
