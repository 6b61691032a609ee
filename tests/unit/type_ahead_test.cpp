// The type-ahead queue in fixed storage.
#include "forms/type_ahead.h"

#include <gtest/gtest.h>

namespace {

TEST(TypeAhead, KeepsOrderAcrossTheWrap) {
  TypeAhead queue;
  for (int round = 0; round < 3; ++round) {
    for (Key k = 1; k <= 50; ++k) queue.push(k);
    for (Key k = 1; k <= 50; ++k) EXPECT_EQ(queue.pop(), k);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.pop(), keys::kNone);
}

TEST(TypeAhead, IgnoresTheEmptyKeyOfCtrlBreak) {
  TypeAhead queue;
  queue.push(keys::kNone);
  EXPECT_TRUE(queue.empty());
}

TEST(TypeAhead, WhenFullDropsKeysButNeverAQuitOrPauseKey) {
  TypeAhead queue;
  for (int i = 0; i < TypeAhead::kCapacity + 10; ++i) queue.push(keys::from_character('7'));
  EXPECT_EQ(queue.size(), TypeAhead::kCapacity);
  queue.push(keys::kAltC);
  ASSERT_EQ(queue.find_interrupt_key(), 0);
  EXPECT_EQ(queue.at(0), keys::kAltC);
}

TEST(TypeAhead, FindsTheFirstQuitOrPauseKey) {
  TypeAhead queue;
  for (Key k : {keys::from_character('4'), keys::kEnter, Key{0x1F13}, keys::kAltC}) queue.push(k);
  EXPECT_EQ(queue.find_interrupt_key(), 2);
  queue.discard(3);
  EXPECT_EQ(queue.find_interrupt_key(), 0);
  queue.pop();
  EXPECT_EQ(queue.find_interrupt_key(), -1);
}

}  // namespace
