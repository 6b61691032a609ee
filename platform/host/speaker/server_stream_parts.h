// The parts of the servers' own streams (pipewire_stream.cpp, pulse_stream.cpp) that need
// no server: how much of a cycle's buffer is filled, and the timing reports asked for one
// at a time. Kept apart so that they are tested without a server, on any buffer size.
#pragma once

#include <stdint.h>

#include <algorithm>

namespace speaker {

// The samples of `sample_bytes` each to write into a PipeWire buffer of `buffer_bytes`:
// what the graph requested, or the whole buffer where it leaves `requested_samples` at 0;
// never more than the buffer holds.
constexpr int cycle_samples(uint32_t buffer_bytes, uint64_t requested_samples,
                            uint32_t sample_bytes) {
  const uint64_t fit = buffer_bytes / sample_bytes;
  return static_cast<int>(requested_samples == 0 ? fit : std::min(fit, requested_samples));
}

// At most one timing report on its way: a request the library could not send leaves none
// on its way, so the next block asks again (a stream waiting for a report that was never
// asked for would stay silent for good).
class TimingRequest {
 public:
  // Asks through `send` (true: the request is on its way) unless a report already is.
  template <typename Send>
  void ask(int64_t now_ns, Send send) {
    if (asked_ns_ != 0) return;
    asked_ns_ = now_ns;
    if (!send()) asked_ns_ = 0;
  }

  // The report has come (or failed) at `now_ns`: the moment it holds for, midway between
  // the request and the reply, a local round trip apart.
  int64_t answered(int64_t now_ns) {
    const int64_t asked_ns = asked_ns_;
    asked_ns_ = 0;
    return asked_ns + (now_ns - asked_ns) / 2;
  }

  bool waiting() const { return asked_ns_ != 0; }

 private:
  int64_t asked_ns_ = 0;  // when the report on its way was asked for; 0: none is
};

}  // namespace speaker
