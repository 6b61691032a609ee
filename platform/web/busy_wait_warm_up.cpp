#include "platform/web/busy_wait_warm_up.h"

#include <emscripten/emscripten.h>

#include "tone/bp.h"

namespace {

// 0.2 ms a slice before the swap in Chromium here, 0.04 ms after: long
// enough for the page's clock (5 us), short enough that the first slices are
// all run before the engine's budget for a swap (about 500,000 passes) is
// spent.
constexpr double kSlicePasses = 50000;
constexpr int kReferenceSlices = 3;      // the fastest of these is the slow tier's pace
constexpr double kSpeedUp = 2;           // Chromium here: 3.7 ns a pass, then 0.75
constexpr double kMostPasses = 8388608;  // 16 times what the swap took here

double slice_ms() {
  const double start_ms = emscripten_get_now();
  tone::busy_wait(kSlicePasses);
  return emscripten_get_now() - start_ms;
}

}  // namespace

namespace page {

void warm_up_busy_wait() {
  double reference_ms = slice_ms();
  for (int slice = 1; slice < kReferenceSlices; ++slice) {
    const double ms = slice_ms();
    if (ms < reference_ms) reference_ms = ms;
  }
  for (double passes = kReferenceSlices * kSlicePasses; passes < kMostPasses;
       passes += kSlicePasses) {
    if (slice_ms() * kSpeedUp <= reference_ms) return;
  }
}

}  // namespace page
