// Fuzzes the emulated speaker's pure part: arbitrary port writes at arbitrary moments into
// the channel-2 model and the renderer, with renders of arbitrary length between them. The
// output must stay a finite number within full scale, the model's state within its ranges,
// and a speaker switched off must settle to silence (below half a 16-bit step) within half a
// second.
//
// The input is a stream of 4-byte records:
//   byte 0 bit 7 set:    render (byte 1 << 8 | byte 2) % 512 samples (one block of the
//                        renderer; longer stretches take several records)
//   byte 0 bit 7 clear:  a write of byte 1 to the port byte 0 selects (0x42, 0x43, 0x61 or,
//                        for the rest, byte 0 itself), at (int8 byte 2 + byte 3 / 256) * 4
//                        samples from the next sample to render: before it, inside the block
//                        ahead and beyond it, which the renderer must all take
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "speaker/pc_speaker_model.h"
#include "speaker/speaker_renderer.h"
#include "tone/pit.h"

namespace {

constexpr size_t kRecordBytes = 4;
constexpr uint8_t kRenderFlag = 0x80;
constexpr int kLongestRender = 512;
constexpr double kSampleStep = 4.0 / 256.0;  // the time offset's resolution, in samples
// The high-pass's tail falls from full scale below half a 16-bit step in about 17,000
// samples; the emulated speaker closes its device after a second of silence.
constexpr int kSettleSamples = 24000;  // half a second
constexpr int kSettleBlock = 256;
constexpr uint16_t kSelectedPorts[] = {pit::kChannel2Port, pit::kCommandPort, pit::kPortB};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "speaker invariant broken: %s\n", what);
  abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// The same writes rendered as the program plays them (high-passed, which clamps) and
// unfiltered (which does not: a bound there is the band-limited steps' own).
struct Renderers {
  speaker::SpeakerRenderer played;
  speaker::SpeakerRenderer unfiltered{speaker::kSampleRateHz, 0.0};
  uint8_t port_b_written = 0;
};

void check_model(const speaker::PcSpeakerModel& model, uint8_t port_b_written) {
  check(model.count_ticks() <= 65536, "the count is at most 65536 ticks");
  const double frequency_hz = model.frequency_hz();
  check(isfinite(frequency_hz) && frequency_hz >= 0 && frequency_hz <= speaker::kTimerInputClockHz,
        "the frequency lies between 0 and the input clock");
  check(model.read(pit::kPortB) == port_b_written, "port 0x61 reads back as written");
}

float g_samples[kLongestRender];  // what a render makes, checked and thrown away

void render(Renderers& renderers, int count) {
  for (speaker::SpeakerRenderer* renderer : {&renderers.played, &renderers.unfiltered}) {
    renderer->render(g_samples, count);
    for (int i = 0; i < count; ++i) {
      check(isfinite(g_samples[i]), "every sample is a finite number");
      check(g_samples[i] >= -1.0f && g_samples[i] <= 1.0f, "every sample lies within full scale");
    }
  }
}

void write_port(Renderers& renderers, const uint8_t* record) {
  const uint8_t selector = record[0];
  const uint16_t port = selector < 3 ? kSelectedPorts[selector] : selector;
  const double offset_samples = (static_cast<int8_t>(record[2]) * 256 + record[3]) * kSampleStep;
  for (speaker::SpeakerRenderer* renderer : {&renderers.played, &renderers.unfiltered}) {
    const double at_sample = static_cast<double>(renderer->next_sample()) + offset_samples;
    renderer->write_port(at_sample, port, record[1]);
  }
  if (port == pit::kPortB) renderers.port_b_written = record[1];
  check_model(renderers.played.model(), renderers.port_b_written);
}

// Whatever was played, a speaker switched off goes quiet: below half a 16-bit step. It is
// rendered a short block at a time, only until it is silent.
void check_settles(speaker::SpeakerRenderer& renderer) {
  renderer.write_port(static_cast<double>(renderer.next_sample()), pit::kPortB, 0);
  for (int rendered = 0; !renderer.silent(); rendered += kSettleBlock) {
    check(rendered < kSettleSamples, "a speaker switched off settles to silence in half a second");
    renderer.render(g_samples, kSettleBlock);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Renderers renderers;
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    const uint8_t* record = data + at;
    if ((record[0] & kRenderFlag) != 0) {
      render(renderers, ((record[1] << 8) | record[2]) % kLongestRender);
    } else {
      write_port(renderers, record);
    }
  }
  check_settles(renderers.played);
  return 0;
}
