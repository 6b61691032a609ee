// The device keeper against a fake server's stream: the whole emulated speaker as main()
// drives it, with a stream that a test plays, loses and brings back at will, and a thread of
// the test's own that asks for blocks while the stream plays, as a server's would (faster
// than real time: the keeper counts silence in samples). Every wait has a generous bound
// and checks only that a thing happens, never how soon.
#include "platform/host/speaker/device_keeper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/host_speaker.h"
#include "platform/host/speaker/server_stream.h"
#include "platform/host/speaker/speaker_handoff.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);  // what never takes this long has failed
constexpr int kBlockSamples = 256;

// The fake server, which each stream the keeper makes belongs to.
struct FakeServer {
  std::mutex mutex;
  std::condition_variable changed;
  int opened = 0;
  int played = 0;
  int woken = 0;
  int rested = 0;
  bool calls_back_from_opening = false;  // as a server that fills a stream while connecting
  std::function<void()> while_resting;   // runs inside rest(), on the keeper's thread
  speaker::ServerStream::Render render = nullptr;
  void* context = nullptr;
  speaker::ServerStream::LostNotice lost_notice = nullptr;
  std::atomic<bool> rendering{false};
  std::atomic<bool> lost{false};
  // Held while a block is rendered: a stream's close() waits for the block in hand, as a
  // real one stops its server thread, and none follows.
  std::mutex rendering_block;

  template <typename Condition>
  bool wait_until(Condition condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, condition);
  }

  void count(int& counter) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++counter;
    }
    changed.notify_all();
  }

  // The server drops the stream, and tells so on its thread, as a connection's state
  // callback does.
  void drop_stream() {
    rendering.store(false);
    lost.store(true);
    lost_notice();
  }
};
FakeServer server;

class FakeStream final : public speaker::ServerStream {
 public:
  ~FakeStream() override { close(); }
  bool open(Render render, void* context, LostNotice lost_notice) override {
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.render = render;
      server.context = context;
      server.lost_notice = lost_notice;
      server.lost.store(false);
      if (server.calls_back_from_opening) server.rendering.store(true);
    }
    // Blocks are asked for meanwhile, before the keeper hears that the stream is open.
    if (server.calls_back_from_opening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.count(server.opened);
    return true;
  }
  void play() override {
    server.rendering.store(true);
    server.count(server.played);
  }
  void wake() override { server.count(server.woken); }
  void rest() override {
    if (server.while_resting) server.while_resting();
    server.rendering.store(false);
    server.count(server.rested);
  }
  bool lost() const override { return server.lost.load(); }
  void close() override {
    std::lock_guard<std::mutex> lock(server.rendering_block);
    server.rendering.store(false);
  }
  const char* name() const override { return "fake"; }
  int64_t buffer_ns() const override { return 10'000'000; }
};

std::unique_ptr<speaker::ServerStream> make_fake_stream() { return std::make_unique<FakeStream>(); }
constexpr host_speaker::MakeServerStream kFakeServer[] = {make_fake_stream};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The server's thread: a block at a time while the stream plays, each with a reading.
class FakeDevice {
 public:
  FakeDevice()
      : thread_([this] {
          int16_t block[kBlockSamples];
          int64_t sample = 0;
          while (!stopping_.load()) {
            {
              std::lock_guard<std::mutex> lock(server.rendering_block);
              if (server.rendering.load()) {
                const speaker::DeviceTimeReading reading{sample, now_ns() + 10'000'000,
                                                         1e9 / 48000};
                server.render(server.context, block, kBlockSamples, reading);
                sample += kBlockSamples;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FakeDevice() {
    stopping_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class DeviceKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(server.mutex);
      server.opened = server.played = server.woken = server.rested = 0;
      server.calls_back_from_opening = false;
      server.while_resting = nullptr;
    }
    server.rendering.store(false);
    server.lost.store(false);
    unsetenv("SDL_AUDIODRIVER");  // a user's SDL driver would leave the server's stream out
    host_speaker::use_server_streams(kFakeServer);
    std::string problem;
    ASSERT_EQ(host_speaker_start(problem), SpeakerStart::kReady) << problem;
    ASSERT_TRUE(server.wait_until([] { return server.opened == 1; }));
  }

  // What the exit says.
  std::string finish() {
    host_speaker_finish();
    return host_speaker_problem();
  }

  FakeDevice device;
};

void start_tone() {
  port_write(pit::kCommandPort, pit::kChannel2SquareWave);
  port_write(pit::kChannel2Port, 0x97);
  port_write(pit::kChannel2Port, 0x0A);
  port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
}

void end_tone() { port_write(pit::kPortB, port_read(pit::kPortB) & ~pit::kSpeakerOn); }

// A tone's start written while the stream still plays but is being paused (its second of
// silence just over) must start the stream again by itself, not wait for the tone's end.
TEST_F(DeviceKeeper, AToneStartedAsTheStreamRestsStartsItAgain) {
  std::mutex handshake;
  std::condition_variable turn;
  bool resting = false;
  bool written = false;
  server.while_resting = [&] {
    std::unique_lock<std::mutex> lock(handshake);
    resting = true;
    turn.notify_all();
    turn.wait_for(lock, kBound, [&] { return written; });
  };
  start_tone();
  end_tone();
  ASSERT_TRUE(server.wait_until([] { return server.played == 1; }));
  {
    std::unique_lock<std::mutex> lock(handshake);
    ASSERT_TRUE(turn.wait_for(lock, kBound, [&] { return resting; }));
    start_tone();  // the program's thread, while the keeper pauses the stream
    written = true;
    turn.notify_all();
  }
  EXPECT_TRUE(server.wait_until([] { return server.played == 2; }))
      << "the tone's start waits for a later write";
  end_tone();
  server.while_resting = nullptr;
  EXPECT_EQ(finish(), "");
}

// The server leaves in the middle of a tone and is back by the next: the next tone plays
// through a new stream, and the exit still says that sound went away.
TEST_F(DeviceKeeper, AServerLostMidToneIsNotedAtExitThoughBackByTheNext) {
  start_tone();
  ASSERT_TRUE(server.wait_until([] { return server.played == 1; }));
  server.drop_stream();
  // The next writes come once the keeper has let the stream go, as they would a moment later.
  ASSERT_TRUE(server.wait_until([] { return server.rested == 1; }));
  const auto given_up = std::chrono::steady_clock::now() + kBound;
  while (host_speaker::handoff.device_open.load() && std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  end_tone();
  start_tone();
  EXPECT_TRUE(server.wait_until([] { return server.opened == 2 && server.played == 2; }));
  end_tone();
  EXPECT_NE(finish().find("went away"), std::string::npos);
}

// A paused stream the server dropped (it restarted) is made again at once, before any tone;
// nothing was heard missing, so the exit says nothing.
TEST_F(DeviceKeeper, APausedStreamDroppedByItsServerIsMadeAgainBeforeTheNextTone) {
  server.drop_stream();
  ASSERT_TRUE(server.wait_until([] { return server.opened == 2; }));
  start_tone();
  EXPECT_TRUE(server.wait_until([] { return server.played == 1; }));
  end_tone();
  EXPECT_EQ(finish(), "");
}

// The user at the form wakes the stream (silent, rendering nothing), and a while after the
// last key it rests again; a tone then plays through the same stream.
TEST_F(DeviceKeeper, TheUserAtTheFormWakesTheStreamUntilAWhileAfter) {
  host_speaker_user_active();
  ASSERT_TRUE(server.wait_until([] { return server.woken == 1; }));
  EXPECT_FALSE(server.rendering.load());
  EXPECT_TRUE(server.wait_until([] { return server.rested == 1; }));
  start_tone();
  EXPECT_TRUE(server.wait_until([] { return server.played == 1; }));
  end_tone();
  EXPECT_EQ(server.opened, 1);
  EXPECT_EQ(finish(), "");
}

// A stream made again after its server dropped it, from a server that calls back while the
// stream connects: the flag of the first opening, never taken, must not have that callback
// read the opening while the keeper writes it (ThreadSanitizer sees the race).
TEST_F(DeviceKeeper, ANewStreamsEarlyCallbackNeverReadsTheOpeningBeingWritten) {
  host_speaker_resume_now();  // the timeline to start afresh at the next block
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    server.calls_back_from_opening = true;
  }
  server.drop_stream();
  ASSERT_TRUE(server.wait_until([] { return server.opened == 2; }));
  start_tone();
  EXPECT_TRUE(server.wait_until([] { return server.played == 1; }));
  end_tone();
  EXPECT_EQ(finish(), "");
}

// A finish gives up on a device still opening after a while, and its keeper may stop with
// the request to open still standing. The layer started again in the same process must not
// take it for a request of its own, or no write would wake its keeper.
TEST_F(DeviceKeeper, ARequestLeftStandingByTheLastRunLeavesTheNextOneSounding) {
  EXPECT_EQ(finish(), "");
  host_speaker::handoff.open_requested.store(true);  // what such a finish leaves behind
  std::string problem;
  ASSERT_EQ(host_speaker_start(problem), SpeakerStart::kReady) << problem;
  ASSERT_TRUE(server.wait_until([] { return server.opened == 2; }));
  start_tone();
  EXPECT_TRUE(server.wait_until([] { return server.played == 1; }))
      << "the first write of the new run did not start the stream";
  end_tone();
  EXPECT_EQ(finish(), "");
}

}  // namespace
