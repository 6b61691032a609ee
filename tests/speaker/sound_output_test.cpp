// The whole emulated speaker through SDL, with drivers that need no sound hardware. SDL's
// disk driver records the stream the device would play (raw signed 16-bit mono at 48 kHz);
// its clock runs a few percent off real time, and the pitch must come out exact anyway. The
// dummy driver plays nothing, which is enough to watch the device close and open again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_speaker.h"
#include "tests/speaker/signal_measures.h"
#include "tone/pit.h"
#include "tone/ports.h"

// Present only in a build with a sanitizer's runtime: prints a report's last line.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

// The speaker layer as main() drives it.
void start_speaker() {
  std::string problem;
  ASSERT_EQ(host_speaker_start(problem), SpeakerStart::kReady) << problem;
}

std::string finish_speaker() {
  host_speaker_finish();
  return host_speaker_problem();
}

std::vector<float> read_s16_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<float> samples;
  int16_t sample = 0;
  while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
    samples.push_back(sample / 32768.0f);
  }
  return samples;
}

// The first and one past the last sample of the tone: louder than a tenth of full scale
// (the wave's peak is a quarter), which leaves out the high-pass's faint tail.
std::pair<size_t, size_t> sounding_span(const std::vector<float>& samples) {
  size_t first = samples.size();
  size_t last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.1f) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return {first, last};
}

void wait_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The tone routine's writes for 440 Hz (count 2711), up to the gate on.
void start_440_hz() {
  port_write(pit::kCommandPort, pit::kChannel2SquareWave);
  port_write(pit::kChannel2Port, 0x97);
  port_write(pit::kChannel2Port, 0x0A);
  port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
}

void end_tone() { port_write(pit::kPortB, port_read(pit::kPortB) & ~pit::kSpeakerOn); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns how long the gate was really open: on a busy machine the sleep may last longer
// than asked, and the recording follows the ports, not the request.
double play_440_hz(double seconds) {
  start_440_hz();
  const auto gate_on = std::chrono::steady_clock::now();
  wait_seconds(seconds);
  const double held_s = seconds_since(gate_on);
  end_tone();
  return held_s;
}

// Threads of this process: SDL's audio thread exists only while the device is open.
int thread_count() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// A recorded tone's length against the time its gate was open: the disk driver's clock
// runs a few percent off wall time. It paces itself by sleeping, so on a loaded machine it
// also falls behind wall time, by as much as a third with every core busy; the lower
// bounds scale by the pace the same session measured (samples written over wall time).
constexpr double kLeastOfTheGate = 0.83;
constexpr double kMostOfTheGate = 1.33;

class DiskRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tones-speaker-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
  }
  void TearDown() override { unlink(path_.c_str()); }

  void start() {
    started_ = std::chrono::steady_clock::now();
    start_speaker();
  }
  std::string finish() {
    const std::string problem = finish_speaker();
    session_s_ = seconds_since(started_);
    return problem;
  }
  // The samples the disk driver wrote for each second of the session, as a fraction of its
  // rate: at most 1, less where a busy machine kept it behind.
  double pace(const std::vector<float>& samples) const {
    const double written = static_cast<double>(samples.size()) / speaker_test::kSampleRateHz;
    const double pace = std::min(1.0, written / session_s_);
    std::printf("the disk driver wrote %.3f s of samples in %.3f s\n", written, session_s_);
    return pace;
  }

  // Seconds of samples the disk driver has written so far. It writes through stdio, so
  // this trails by up to a buffer (8 KiB, 85 ms).
  double recorded_s() const {
    struct stat file {};
    if (stat(path_.c_str(), &file) != 0) return 0;
    return static_cast<double>(file.st_size) / sizeof(int16_t) / speaker_test::kSampleRateHz;
  }

  std::string path_;
  std::chrono::steady_clock::time_point started_;
  double session_s_ = 0;
};

// A plain run, and one stopped (SIGTSTP silences the speaker) and continued before the tone:
// after a resume the speaker follows the ports again.
class DiskRecordingRuns : public DiskRecording, public ::testing::WithParamInterface<bool> {};

TEST_P(DiskRecordingRuns, RecordsAWholeToneAtItsExactPitch) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (GetParam()) {
    host_speaker_silence_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host_speaker_resume_now();
  }
  const double held_s = play_440_hz(0.3);
  std::string problem;
  problem = finish();
  EXPECT_EQ(problem, "");

  const std::vector<float> samples = read_s16_file(path_);
  const double pace_fraction = pace(samples);
  const auto [first, last] = sounding_span(samples);
  ASSERT_LT(first, last) << "the file holds no sound (" << samples.size() << " samples)";
  const double seconds = static_cast<double>(last - first) / speaker_test::kSampleRateHz;
  std::printf("recorded %.3f s of tone in %zu samples, the gate open %.3f s\n", seconds,
              samples.size(), held_s);
  // The disk driver paces itself by sleeping, so on a loaded machine its samples fall up to
  // a tenth behind wall time; a cut tone loses far more. Lengths against the port writes
  // are checked through real sound servers.
  EXPECT_GT(seconds, kLeastOfTheGate * held_s * pace_fraction) << "the tone was cut";
  EXPECT_LT(seconds, kMostOfTheGate * held_s);
  const double measured_hz = speaker_test::zero_crossing_frequency_hz(samples, first, last);
  EXPECT_NEAR(measured_hz / (105e6 / 88 / 2711), 1.0, 1e-4) << measured_hz << " Hz";
  EXPECT_EQ(speaker_test::audible_samples(samples, samples.size() - 480, samples.size()), 0u)
      << "the recording ends in silence";
}

INSTANTIATE_TEST_SUITE_P(StoppedAndContinued, DiskRecordingRuns, ::testing::Bool(),
                         [](const auto& run) { return run.param ? "AfterAStop" : "Plain"; });

// Stopped in the middle of a tone: silent while stopped, and the rest of the tone sounds,
// at its pitch, once continued.
TEST_F(DiskRecording, AToneStoppedMidwaySoundsAgainOnceContinued) {
  start();
  wait_seconds(0.05);
  start_440_hz();
  // What the driver wrote meanwhile, not the time each part lasted: a driver held back for
  // a while on a busy machine writes nothing for it, and the ports' changes in that while
  // come out in one block.
  double recorded_from = recorded_s();
  wait_seconds(0.2);
  double sounding_s = recorded_s() - recorded_from;
  host_speaker_silence_now();
  recorded_from = recorded_s();
  wait_seconds(0.3);
  const double stopped_s = recorded_s() - recorded_from;
  host_speaker_resume_now();
  recorded_from = recorded_s();
  wait_seconds(0.2);
  sounding_s += recorded_s() - recorded_from;
  end_tone();
  std::string problem;
  problem = finish();

  const std::vector<float> samples = read_s16_file(path_);
  pace(samples);
  const auto [first, last] = sounding_span(samples);
  ASSERT_LT(first, last) << "the file holds no sound (" << samples.size() << " samples)";
  const size_t gap = speaker_test::longest_quiet_run(samples, first, last, 0.1f);
  std::printf("written while sounding %.3f s, while stopped %.3f s; the gap %.3f s\n", sounding_s,
              stopped_s, static_cast<double>(gap) / speaker_test::kSampleRateHz);
  // Two thirds of the stop and three quarters of the sounding parts, as the driver wrote
  // them (the file's size trails by a buffer).
  EXPECT_GT(gap, speaker_test::at_seconds(2.0 / 3 * stopped_s))
      << "no silence as long as the stop inside the tone";
  EXPECT_GT(last - first - gap, speaker_test::at_seconds(0.75 * sounding_s))
      << "the tone did not sound on both sides of the stop";
  const size_t tail = last - speaker_test::at_seconds(0.15);
  const double measured_hz = speaker_test::zero_crossing_frequency_hz(samples, tail, last);
  EXPECT_NEAR(measured_hz / (105e6 / 88 / 2711), 1.0, 1e-3) << measured_hz << " Hz after it";
}

// A pasted tune of one-pass tones: hundreds of tones' writes, far more than the queue
// holds, in the microseconds after the start, while the device is still opening; then a
// real tone. No gate-off is lost: the burst leaves no tone sounding, the tone after it plays
// its length, and the speaker ends silent.
TEST_F(DiskRecording, ABurstWhileTheDeviceOpensLeavesNoToneSounding) {
  start();
  for (int i = 0; i < 600; ++i) {
    port_write(pit::kCommandPort, pit::kChannel2SquareWave);
    port_write(pit::kChannel2Port, static_cast<uint8_t>(0x97 + i));
    port_write(pit::kChannel2Port, 0x0A);
    port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
    end_tone();
  }
  const auto burst_over = std::chrono::steady_clock::now();
  wait_seconds(0.8);
  const double pause_s = seconds_since(burst_over);
  const double held_s = play_440_hz(0.3);
  std::string problem;
  problem = finish();
  EXPECT_EQ(problem, "");

  const std::vector<float> samples = read_s16_file(path_);
  const double pace_fraction = pace(samples);
  ASSERT_GT(samples.size(), speaker_test::at_seconds(0.4)) << "the device played";
  // The burst's clicks lie in the first tenth of a second of the stream; the tone after.
  constexpr double kBurstS = 0.1;
  const std::vector<float> after_burst(samples.begin() + speaker_test::at_seconds(kBurstS),
                                       samples.end());
  const auto [first, last] = sounding_span(after_burst);
  ASSERT_LT(first, last) << "no tone after the burst";
  const double seconds = static_cast<double>(last - first) / speaker_test::kSampleRateHz;
  std::printf(
      "after the burst, %.3f s of tone in %zu samples; the gate open %.3f s after a "
      "pause of %.3f s\n",
      seconds, samples.size(), held_s, pause_s);
  EXPECT_GT(seconds, kLeastOfTheGate * held_s * pace_fraction) << "the tone was cut";
  // A tone of the burst left sounding fills the pause too, all but its first tenth, and
  // even at nine tenths of wall time that is more than half of it.
  EXPECT_LT(seconds, kMostOfTheGate * held_s + (pause_s - kBurstS) / 2)
      << "a tone of the burst went on sounding";
  EXPECT_EQ(speaker_test::audible_samples(samples, samples.size() - 480, samples.size()), 0u)
      << "the recording ends in silence";
}

}  // namespace

// SDL2 keeps a paused device's thread waking every block, so the device is open only while
// the speaker has something to play: closed right after start proved it there, opened by a
// port write, closed again after a second of silence. The program then uses no CPU while it
// waits at the form.
// Waits, as long as a busy machine may take, for the thread count to reach `count` from
// `direction` (+1: at least that many, -1: at most); the seconds it took, or -1 if it never did.
double seconds_until_threads(int count, int direction) {
  constexpr double kLongestWaitS = 10;
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < kLongestWaitS) {
    if ((thread_count() - count) * direction >= 0) return seconds_since(start);
    wait_seconds(0.005);
  }
  return -1;
}

TEST(SoundDevice, OpensOnlyWhileTheSpeakerHasSomethingToPlay) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  start_speaker();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sound set up
  const int idle_threads = thread_count();
  const auto written = std::chrono::steady_clock::now();
  port_write(pit::kPortB, 0x00);
  EXPECT_GE(seconds_until_threads(idle_threads + 1, +1), 0) << "a write opened the device";
  EXPECT_GE(seconds_until_threads(idle_threads, -1), 0) << "a second of silence closed it again";
  std::printf("the device was closed %.3f s after the write\n", seconds_since(written));
  std::string problem;
  problem = finish_speaker();
  EXPECT_EQ(problem, "");
}

// The set-up happens on the keeper thread: start() returns at once either way, and finish()
// says in one short line why the run was silent.
TEST(SoundDevice, WithoutOneTheProgramRunsSilentlyAndSaysSoAtTheEnd) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  start_speaker();
  play_440_hz(0.01);
  port_write(pit::kPortB, 0xA5);
  EXPECT_EQ(port_read(pit::kPortB), 0xA5) << "the ports still behave";
  std::string problem;
  problem = finish_speaker();
  EXPECT_NE(problem.find("sound"), std::string::npos) << problem;
  EXPECT_LT(problem.size(), 80u - 7u) << "with \"tones: \" before it, fits 80 columns";
}

// While the sound runs, what the libraries print to stderr goes nowhere, but a sanitizer's
// report (in the sanitized builds) still reaches the real stderr; after the run, stderr is
// the real one again.
TEST(SoundDevice, LibraryChatterIsQuietButSanitizerReportsAreNot) {
  char name[] = "/tmp/tones-stderr-XXXXXX";
  const int captured = mkstemp(name);
  ASSERT_GE(captured, 0);
  fflush(stderr);
  const int real_stderr = dup(STDERR_FILENO);
  dup2(captured, STDERR_FILENO);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  start_speaker();
  fprintf(stderr, "ALSA lib chatter\n");
  fflush(stderr);
  if (__sanitizer_report_error_summary != nullptr) {
    __sanitizer_report_error_summary("a report during the run");
  }
  std::string problem;
  problem = finish_speaker();
  fprintf(stderr, "after the run\n");
  fflush(stderr);
  dup2(real_stderr, STDERR_FILENO);
  close(real_stderr);
  close(captured);
  std::ifstream file(name);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(name);
  EXPECT_EQ(text.find("chatter"), std::string::npos) << text;
  EXPECT_NE(text.find("after the run"), std::string::npos) << text;
  if (__sanitizer_report_error_summary != nullptr) {
    EXPECT_NE(text.find("a report during the run"), std::string::npos) << text;
  }
}
