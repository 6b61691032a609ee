// The delay policy: how far the sound trails the port writes, as a device shows what it
// needs, at its openings and at rests.
#include "speaker/delay_policy.h"

#include <gtest/gtest.h>

namespace {

using speaker::DelayPolicy;

constexpr int64_t kBlockNs = 5'333'333;  // 256 samples at 48 kHz
constexpr int64_t kNowNs = 9'000'000'000;

DelayPolicy opened() {
  DelayPolicy policy;
  policy.open(kBlockNs);
  return policy;
}

TEST(DelayPolicy, AtLeastABlockAndTheMargin) {
  const DelayPolicy policy = opened();
  EXPECT_EQ(policy.least_ns(), kBlockNs + DelayPolicy::kMarginNs);
  EXPECT_EQ(policy.steady_ns(), policy.least_ns()) << "nothing needed yet";
}

// A block's window that ends after its request needs that much more delay, plus the
// margin; the most any block needed counts, within reason, until the device opens again.
TEST(DelayPolicy, GrowsToWhatTheDevicesRequestsNeeded) {
  struct Case {
    const char* what;
    int64_t window_end_after_request_ns;  // with the least delay
    int64_t steady_ns;
  };
  const int64_t least = opened().least_ns();
  // clang-format off
  const Case cases[] = {
    {"a request on time",              -least,       least},
    {"a request 3 ms early",           3'000'000,    least + 3'000'000 + DelayPolicy::kMarginNs},
    {"two blocks asked for at once",   kBlockNs,     least + kBlockNs + DelayPolicy::kMarginNs},
    {"a second early: within reason",  1'000'000'000, DelayPolicy::kMostNs},
  };
  // clang-format on
  for (const Case& c : cases) {
    DelayPolicy policy = opened();
    policy.note_block(kNowNs, kNowNs + c.window_end_after_request_ns, least);
    policy.note_block(kNowNs, kNowNs - least, least);  // a later block on time lowers nothing
    EXPECT_EQ(policy.steady_ns(), std::max(c.steady_ns, least)) << c.what;
    policy.open(kBlockNs);
    EXPECT_EQ(policy.steady_ns(), least) << c.what << ": a new opening forgets it";
  }
}

// The first block of an opening trails by more when writes waited for the device: the
// oldest is heard from the first block on, at most a quarter second late.
TEST(DelayPolicy, AnOpeningCoversTheWritesThatWaited) {
  const DelayPolicy policy = opened();
  EXPECT_EQ(policy.opening_ns(kNowNs, std::nullopt), policy.steady_ns());
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 1'000'000), policy.steady_ns())
      << "a write just made needs no more";
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 90'000'000), 90'000'000 + kBlockNs);
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 5'000'000'000), DelayPolicy::kLongestCatchUpNs);
}

// Where the device's reading says when the block's first sample is heard, the writes that
// waited are heard from then on, however far ahead of its request the device plays.
TEST(DelayPolicy, AnOpeningByTheDevicesReadingCoversTheWritesThatWaited) {
  const DelayPolicy policy = opened();
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 90'000'000, kNowNs + 12'000'000), 102'000'000)
      << "heard 12 ms after the request, longer than a block";
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 90'000'000, kNowNs + 2'000'000), 92'000'000)
      << "heard 2 ms after the request, sooner than a block";
  EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 1'000'000, kNowNs + 2'000'000), policy.steady_ns())
      << "sooner than the steady delay: the steady delay holds";
  EXPECT_EQ(policy.opening_ns(kNowNs, std::nullopt, kNowNs + 90'000'000), policy.steady_ns())
      << "nothing waited";
}

// The delay changes only at a rest long enough to lie between passes, and only by more
// than a step.
TEST(DelayPolicy, SettlesOnlyAtALongRest) {
  DelayPolicy policy = opened();
  policy.note_block(kNowNs, kNowNs + 3'000'000, policy.least_ns());
  const int64_t steady = policy.steady_ns();
  const int64_t catch_up = 90'000'000;
  EXPECT_EQ(policy.settled_ns(kNowNs, kNowNs - 100'000'000, catch_up), std::nullopt)
      << "100 ms after a write: perhaps between two tones";
  EXPECT_EQ(policy.settled_ns(kNowNs, kNowNs - DelayPolicy::kSettleAfterNs, catch_up), steady);
  EXPECT_EQ(policy.settled_ns(kNowNs, 0, steady + DelayPolicy::kStepNs), std::nullopt)
      << "too small a change";
  EXPECT_EQ(policy.settled_ns(kNowNs, 0, steady - DelayPolicy::kStepNs - 1), steady);
}

// SDL or a server may grant a block longer than the most delay the policy would choose
// (60 ms): the least delay, a block and the margin, holds all the same, whatever the blocks
// needed, at an opening too.
TEST(DelayPolicy, ABlockLongerThanTheMostDelayStillGetsABlock) {
  for (const int64_t block_ns : {int64_t{85'333'333}, int64_t{300'000'000}}) {
    DelayPolicy policy;
    policy.open(block_ns);
    const int64_t least = policy.least_ns();
    EXPECT_EQ(policy.steady_ns(), least) << block_ns;
    policy.note_block(kNowNs, kNowNs + block_ns, least);  // two blocks asked for at once
    EXPECT_EQ(policy.steady_ns(), least) << block_ns;
    EXPECT_EQ(policy.opening_ns(kNowNs, kNowNs - 1'000'000'000),
              std::max(least, DelayPolicy::kLongestCatchUpNs))
        << block_ns;
    EXPECT_EQ(policy.settled_ns(kNowNs, 0, least), std::nullopt) << block_ns;
  }
}

}  // namespace
