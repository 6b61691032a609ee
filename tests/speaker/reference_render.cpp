// The emulated speaker's renderer, offline, for port writes read from standard input:
// the figure the page's WebAssembly build of the same renderer must reproduce
// (tests/web/renderer_matches_native.mjs).
//
//     reference_render < script > samples.f32
//
// The script: the number of samples on the first line, then one write a line,
// "at_sample port value", in time order. The output: that many 32-bit floats.
#include <stdio.h>

#include <vector>

#include "speaker/speaker_renderer.h"

int main() {
  long long total_samples = 0;
  if (scanf("%lld", &total_samples) != 1 || total_samples <= 0) {
    fprintf(stderr, "reference_render: the first line must give the number of samples\n");
    return 2;
  }
  std::vector<speaker::TimedPortWrite> writes;
  double at_sample;
  unsigned port, value;
  while (scanf("%lf %u %u", &at_sample, &port, &value) == 3) {
    writes.push_back({at_sample, static_cast<uint16_t>(port), static_cast<uint8_t>(value)});
  }
  const std::vector<float> samples = speaker::render_port_writes(writes, total_samples);
  const size_t written = fwrite(samples.data(), sizeof(float), samples.size(), stdout);
  return written == samples.size() && fflush(stdout) == 0 ? 0 : 1;
}
