// Readying the tone routine's busy-wait in the page's engine before the first
// tone.
#pragma once

namespace page {

// Runs the busy-wait in short slices, touching no port, until the engine has
// swapped in its optimised code for it: a slice runs at least twice as fast
// as the first ones did. Browsers first run WebAssembly in a tier that is
// quick to compile and slow to run, and swap a function for its optimised
// code only at its next call, so a tone whose busy-wait began before the swap
// stayed slow to its end: the first long tone of a run lasted five times as
// long as the next one. An engine that shows no such step (one tier only, or
// one that swaps inside a running loop) is left after a bounded number of
// passes.
void warm_up_busy_wait();

}  // namespace page
