// The real speaker layer against a fake system: for each of the three ways in, what one
// pass of the tone routine sends, silence on every way out, the order the ways are tried
// in, the refusal to run setuid, and the one line said when no way is open.
#include "platform/host/pcspkr/real_speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/host_speaker.h"
#include "tests/pcspkr/fake_system.h"
#include "tone/bp.h"
#include "tone/pit.h"
#include "tone/ports.h"

namespace {

using Strings = std::vector<std::string>;

constexpr double kShortPasses = 1000;

class RealSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override { pcspkr::use_system_calls(FakeSystem::kCalls); }

  void TearDown() override {
    host_speaker_finish();
    EXPECT_TRUE(fake.open_fds.empty()) << "a descriptor was left open";
    pcspkr::use_system_calls(pcspkr::linux_system_calls());
  }

  SpeakerStart start() {
    problem.clear();
    return host_speaker_start(problem);
  }

  // Starts on the one way `way` opens in the fake, and forgets the set-up's calls.
  void start_on(pcspkr::Way way) {
    fake.event_device_error = way == pcspkr::Way::kEventDevice ? 0 : EACCES;
    fake.console_sounds = way == pcspkr::Way::kConsole;
    fake.ioperm_allowed = way == pcspkr::Way::kPorts;
    ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
    ASSERT_EQ(pcspkr::way_in_use(), way);
    fake.take_events();
    fake.calls.clear();
    fake.sound_counts.clear();
  }

  // The speaker switched on at 440 Hz by hand, as the tone routine does before its wait.
  static void sound_440_hz() {
    port_write(pit::kCommandPort, pit::kChannel2SquareWave);
    port_write(pit::kChannel2Port, 0x97);
    port_write(pit::kChannel2Port, 0x0A);
    port_write(pit::kPortB, port_read(pit::kPortB) | pit::kSpeakerOn);
  }

  FakeSystem fake;
  std::string problem;
};

TEST_F(RealSpeakerTest, EventDeviceGetsThePassesToneInWholeHertzThenSilence) {
  fake.event_device_error = 0;
  ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
  EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kEventDevice);
  EXPECT_EQ(fake.take_events(), (Strings{"tone 0", "report"})) << "silent from the start";

  BP(standard_number(440), standard_number(kShortPasses));
  // Count 2711 plays 1193181.8 / 2711 = 440.13 Hz; the kernel takes whole hertz.
  EXPECT_EQ(fake.take_events(), (Strings{"tone 440", "report", "tone 0", "report"}));

  host_speaker_finish();
  EXPECT_EQ(fake.take_events(), (Strings{"tone 0", "report"}));
  EXPECT_EQ(fake.calls.back(), "close");
  EXPECT_TRUE(fake.calls_starting("KIOCSOUND").empty());
  EXPECT_TRUE(fake.calls_starting("ioperm").empty());
}

TEST_F(RealSpeakerTest, ConsoleGetsThePassesCountThenZero) {
  fake.event_device_error = ENOENT;
  fake.console_sounds = true;
  ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
  EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kConsole);

  BP(standard_number(440), standard_number(kShortPasses));
  host_speaker_finish();
  // The probe at the start, the pass's count and its end, and the finish.
  EXPECT_EQ(fake.sound_counts, (std::vector<unsigned>{0, 2711, 0, 0}));
  EXPECT_EQ(fake.calls_starting("open"),
            (Strings{std::string("open ") + pcspkr::kEventDevicePath, "open /dev/tty"}));
  EXPECT_TRUE(fake.calls_starting("ioperm").empty());
}

TEST_F(RealSpeakerTest, PortsGetTheTonesRoutinesVeryBytes) {
  fake.ioperm_allowed = true;
  ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
  EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kPorts);
  // Exactly the speaker's ports: 0x42-0x43 and 0x61; then no capability is needed any more.
  const Strings last_three(fake.calls.end() - 3, fake.calls.end());
  EXPECT_EQ(last_three, (Strings{"ioperm 0x42 2 1", "ioperm 0x61 1 1", "drop capabilities"}));
  EXPECT_EQ(fake.calls_starting("ioperm").size(), 2u);

  fake.calls.clear();
  fake.port_values[pit::kPortB] = 0x30;  // bits the tone routine must give back unchanged
  BP(standard_number(440), standard_number(kShortPasses));
  EXPECT_EQ(fake.calls,
            (Strings{"outb 0x43 0xb6", "outb 0x42 0x97", "outb 0x42 0x0a", "inb 0x61 0x30",
                     "outb 0x61 0x33", "inb 0x61 0x33", "outb 0x61 0x30"}));

  fake.calls.clear();
  host_speaker_finish();
  EXPECT_EQ(fake.calls,
            (Strings{"inb 0x61 0x30", "outb 0x61 0x30", "ioperm 0x61 1 0", "ioperm 0x42 2 0"}));
}

// The kernel's device takes whole hertz and plays the count 1193182 / hertz: the hertz sent
// are 1193182 / count, so that the kernel finds the same count again.
TEST_F(RealSpeakerTest, EventDeviceSendsTheHertzTheKernelTurnsBackIntoTheCount) {
  struct Case {
    double frequency;
    int sent_hz;
    const char* why;
  };
  const Case cases[] = {
      {440,     440,   "count 2711: 440.13 Hz"                                         },
      {1000,    1000,  "count 1193: 1000.15 Hz"                                        },
      {37,      37,    "count 32248: 37.0002 Hz"                                       },
      {2000,    2001,  "count 596: 1193182 / 2001 is 596 again (2002 would give 595)"  },
      {10000,   10026, "count 119: 1193182 / 10026 is 119 again (10027 would give 118)"},
      {1193183, 18,    "count 0 means 65536: 18.2 Hz"                                  },
  };
  start_on(pcspkr::Way::kEventDevice);
  for (const Case& c : cases) {
    BP(standard_number(c.frequency), standard_number(kShortPasses));
    EXPECT_EQ(fake.take_events(),
              (Strings{"tone " + std::to_string(c.sent_hz), "report", "tone 0", "report"}))
        << c.why;
  }
}

// A new count while the speaker sounds changes the tone at once; port B's other bits are
// kept by the model and read back as written.
TEST_F(RealSpeakerTest, ModelWaysFollowEveryWrite) {
  start_on(pcspkr::Way::kConsole);
  sound_440_hz();
  port_write(pit::kChannel2Port, 0xA9);
  port_write(pit::kChannel2Port, 0x04);
  port_write(pit::kPortB, 0xF0 | pit::kTimer2Gate);  // data bit off: silent, gate still on
  EXPECT_EQ(port_read(pit::kPortB), 0xF1);
  port_write(pit::kPortB, 0xF0 | pit::kSpeakerOn);
  EXPECT_EQ(fake.sound_counts, (std::vector<unsigned>{2711, 1193, 0, 1193}));
}

// Every way out leaves the speaker silent, on each of the three ways.
TEST_F(RealSpeakerTest, EveryWayOutSilences) {
  struct WayOut {
    const char* name;
    void (*leave)();
  };
  const WayOut ways_out[] = {
      {"finish",                      host_speaker_finish     },
      {"silence_now (ending signal)", host_speaker_silence_now},
  };
  for (const WayOut& way_out : ways_out) {
    SCOPED_TRACE(way_out.name);
    for (pcspkr::Way way : {pcspkr::Way::kEventDevice, pcspkr::Way::kConsole}) {
      start_on(way);
      sound_440_hz();
      fake.take_events();
      fake.sound_counts.clear();
      way_out.leave();
      if (way == pcspkr::Way::kEventDevice) {
        EXPECT_EQ(fake.take_events(), (Strings{"tone 0", "report"}));
      } else {
        EXPECT_EQ(fake.sound_counts, (std::vector<unsigned>{0}));
      }
      host_speaker_finish();
    }
    start_on(pcspkr::Way::kPorts);
    fake.port_values[pit::kPortB] = 0x30 | pit::kSpeakerOn;
    fake.calls.clear();
    way_out.leave();
    EXPECT_EQ(fake.port_values[pit::kPortB], 0x30) << "gate and data off, the rest kept";
    host_speaker_finish();
  }
}

// A stop silences the speaker; once continued, the rest of the tone sounds again, on
// every way in, and a speaker that was off stays off.
TEST_F(RealSpeakerTest, ResumeSoundsWhatThePortsAskForAgain) {
  for (bool sounding : {true, false}) {
    SCOPED_TRACE(sounding ? "during a tone" : "between tones");
    start_on(pcspkr::Way::kEventDevice);
    if (sounding) sound_440_hz();
    host_speaker_silence_now();
    fake.take_events();
    host_speaker_resume_now();
    EXPECT_EQ(fake.take_events(), (Strings{sounding ? "tone 440" : "tone 0", "report"}));
    host_speaker_finish();

    start_on(pcspkr::Way::kConsole);
    if (sounding) sound_440_hz();
    host_speaker_silence_now();
    fake.sound_counts.clear();
    host_speaker_resume_now();
    EXPECT_EQ(fake.sound_counts, (std::vector<unsigned>{sounding ? 2711u : 0u}));
    host_speaker_finish();

    start_on(pcspkr::Way::kPorts);
    fake.port_values[pit::kPortB] = 0x30;
    if (sounding) sound_440_hz();
    host_speaker_silence_now();
    EXPECT_EQ(fake.port_values[pit::kPortB], 0x30);
    host_speaker_resume_now();
    EXPECT_EQ(fake.port_values[pit::kPortB], sounding ? 0x30 | pit::kSpeakerOn : 0x30);
    host_speaker_finish();
  }
}

TEST_F(RealSpeakerTest, FinishingTwiceOrBeforeStartingDoesNothing) {
  host_speaker_finish();
  host_speaker_silence_now();
  EXPECT_TRUE(fake.calls.empty());
  start_on(pcspkr::Way::kEventDevice);
  host_speaker_finish();
  fake.calls.clear();
  host_speaker_finish();
  EXPECT_TRUE(fake.calls.empty());
}

// Asked before any other step of the program, so nothing runs with the raised identity.
TEST_F(RealSpeakerTest, RefusesToRunSetuidOrSetgid) {
  struct Ids {
    uid_t euid;
    gid_t egid;
    const char* what;
  };
  const Ids cases[] = {
      {0,    1000, "setuid root"   },
      {1001, 1000, "setuid another"},
      {1000, 5,    "setgid"        },
  };
  fake.event_device_error = 0;
  fake.console_sounds = true;
  fake.ioperm_allowed = true;
  for (const Ids& ids : cases) {
    fake.euid = ids.euid;
    fake.egid = ids.egid;
    problem.clear();
    EXPECT_FALSE(host_speaker_may_run(problem)) << ids.what;
    EXPECT_NE(problem.find("setuid or setgid"), std::string::npos) << problem;
    EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kNone);
  }
  EXPECT_EQ(fake.calls_starting("open").size() + fake.calls_starting("ioperm").size(), 0u)
      << "nothing is opened before refusing";
}

TEST_F(RealSpeakerTest, RootWithoutSetuidMayRun) {
  fake.uid = fake.euid = 0;
  fake.gid = fake.egid = 0;
  fake.ioperm_allowed = true;
  EXPECT_TRUE(host_speaker_may_run(problem)) << problem;
  EXPECT_EQ(start(), SpeakerStart::kReady) << problem;
}

// The device first, then each console, and I/O permission only when both are closed.
TEST_F(RealSpeakerTest, TriesTheWaysInOrder) {
  fake.event_device_error = EACCES;
  fake.ioperm_allowed = true;
  ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
  EXPECT_EQ(fake.calls, (Strings{std::string("open ") + pcspkr::kEventDevicePath, "open /dev/tty",
                                 "KIOCSOUND 0", "close", "open /dev/tty0", "KIOCSOUND 0", "close",
                                 "open /dev/console", "KIOCSOUND 0", "close", "ioperm 0x42 2 1",
                                 "ioperm 0x61 1 1", "drop capabilities"}));
  // A FIFO or anything else at a device path never holds the program up.
  ASSERT_EQ(fake.open_flags.size(), 4u);
  for (int flags : fake.open_flags) EXPECT_NE(flags & O_NONBLOCK, 0) << flags;
}

// A device that opens but takes no event (the module going away, a device of another kind
// at its path) is no way in: given back at once, and the next way tried.
TEST_F(RealSpeakerTest, AnEventDeviceWhoseFirstWriteFailsIsGivenUp) {
  fake.event_device_error = 0;
  fake.event_write_error = ENODEV;
  fake.console_sounds = true;
  ASSERT_EQ(start(), SpeakerStart::kReady) << problem;
  EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kConsole);
  EXPECT_EQ(fake.calls, (Strings{std::string("open ") + pcspkr::kEventDevicePath, "write 48",
                                 "close", "open /dev/tty", "KIOCSOUND 0"}));
  host_speaker_finish();

  fake.console_sounds = false;
  EXPECT_EQ(start(), SpeakerStart::kRefused);
  EXPECT_NE(problem.find(std::string(pcspkr::kEventDevicePath) + ": " + strerror(ENODEV)),
            std::string::npos)
      << problem;
}

TEST_F(RealSpeakerTest, SaysInOneLineWhatIsMissingWhenNoWayIsOpen) {
  struct Case {
    int event_device_error;
    const char* missing;
  };
  const Case cases[] = {
      {ENOENT, "the pcspkr module is not loaded"                                              },
      {EACCES, "no write access to /dev/input/by-path/platform-pcspkr-event-spkr (a udev rule"},
  };
  for (const Case& c : cases) {
    fake.event_device_error = c.event_device_error;
    EXPECT_EQ(start(), SpeakerStart::kRefused);
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.missing), std::string::npos) << problem;
    EXPECT_NE(problem.find("KIOCSOUND"), std::string::npos) << problem;
    EXPECT_NE(problem.find("no CAP_SYS_RAWIO for ports 0x42, 0x43 and 0x61"), std::string::npos)
        << problem;
    EXPECT_EQ(pcspkr::way_in_use(), pcspkr::Way::kNone);
  }
}

// A grant that cannot be completed (0x61 refused after 0x42-0x43, or the capabilities that
// are no longer needed cannot be dropped) is given back whole.
TEST_F(RealSpeakerTest, HalfGrantedPortsAreGivenBack) {
  struct Case {
    bool refuse_port_b;
    bool refuse_drop;
    Strings ioperm_calls;
  };
  const Case cases[] = {
      {true,  false, {"ioperm 0x42 2 1", "ioperm 0x42 2 0"}                                      },
      {false, true,  {"ioperm 0x42 2 1", "ioperm 0x61 1 1", "ioperm 0x61 1 0", "ioperm 0x42 2 0"}},
  };
  static const Case* current;
  static pcspkr::SystemCalls calls = FakeSystem::kCalls;
  calls.ioperm = [](unsigned long first, unsigned long count, int on) {
    if (on != 0 && first == pit::kPortB && current->refuse_port_b) return -1;
    return FakeSystem::kCalls.ioperm(first, count, on);
  };
  calls.drop_capabilities = [] {
    errno = EPERM;
    return current->refuse_drop ? -1 : FakeSystem::kCalls.drop_capabilities();
  };
  fake.ioperm_allowed = true;
  pcspkr::use_system_calls(calls);
  for (const Case& c : cases) {
    current = &c;
    fake.calls.clear();
    EXPECT_EQ(start(), SpeakerStart::kRefused);
    EXPECT_EQ(fake.calls_starting("ioperm"), c.ioperm_calls);
  }
}

}  // namespace
