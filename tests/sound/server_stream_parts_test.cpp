// The servers' own streams where no server is needed: how much of a cycle's buffer is
// written, timing reports that could not be asked for, and a system without libpipewire.
#include "platform/host/speaker/server_stream_parts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/host/speaker/server_stream.h"

// Stands in for the C library's dlopen in this test program: libpipewire is missing, as on a
// system without PipeWire; every other library loads as usual.
extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const auto real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && strstr(file, "libpipewire") != nullptr) return nullptr;
  return real_open(file, mode);
}

namespace {

struct CycleCase {
  const char* what;
  uint32_t buffer_bytes;
  uint64_t requested_samples;
  int expected_samples;
};

constexpr CycleCase kCycleCases[] = {
    {"what the graph requested",                            8192, 256,  256 },
    {"the whole buffer where the graph requests nothing",   8192, 0,    4096},
    {"the whole buffer, of an odd size, requested nothing", 1026, 0,    513 },
    {"no more than the buffer holds, asked for more",       1024, 4096, 512 },
    {"a buffer of less than a sample",                      1,    0,    0   },
};

// Every sample written lands inside the buffer: a heap block of exactly its size, which
// AddressSanitizer guards.
TEST(ServerStreamParts, ACycleFillsWhatWasRequestedAndNeverPastTheBuffer) {
  for (const CycleCase& test : kCycleCases) {
    SCOPED_TRACE(test.what);
    const int samples = speaker::cycle_samples(test.buffer_bytes, test.requested_samples, 2);
    EXPECT_EQ(samples, test.expected_samples);
    ASSERT_LE(static_cast<uint64_t>(samples) * 2, test.buffer_bytes);
    std::vector<unsigned char> buffer(test.buffer_bytes);
    memset(buffer.data(), 0x55, static_cast<size_t>(samples) * 2);
  }
}

TEST(ServerStreamParts, ATimingRequestThatCouldNotBeSentIsAskedAgain) {
  speaker::TimingRequest timing;
  int sent = 0;
  timing.ask(1000, [&] {
    ++sent;
    return false;  // the library had no operation to give
  });
  EXPECT_FALSE(timing.waiting());
  timing.ask(2000, [&] {
    ++sent;
    return true;
  });
  EXPECT_EQ(sent, 2);
  EXPECT_TRUE(timing.waiting());
}

TEST(ServerStreamParts, OneTimingRequestAtATimeHeldMidwayToItsReply) {
  speaker::TimingRequest timing;
  int sent = 0;
  const auto send = [&] {
    ++sent;
    return true;
  };
  timing.ask(1000, send);
  timing.ask(1500, send);  // one is on its way already
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(timing.answered(3000), 2000);
  EXPECT_FALSE(timing.waiting());
  timing.ask(4000, send);
  EXPECT_EQ(sent, 2);
}

void render_nothing(void*, int16_t*, int, std::optional<speaker::DeviceTimeReading>) {}

// The program then tries the next server, or SDL2: no crash at the sound's set-up.
TEST(ServerStreamParts, WithoutLibPipeWireItsStreamDoesNotOpen) {
  const std::unique_ptr<speaker::ServerStream> stream = speaker::make_pipewire_stream();
  EXPECT_FALSE(stream->open(render_nothing, nullptr, nullptr));
}

}  // namespace
