// The type-ahead queue in fixed storage.
#include "forms/type_ahead.h"

#include <gtest/gtest.h>

namespace {

// The interrupt keys as the form facility names them.
bool quit_or_pause(Key key) {
  return keys::matches(key, keys::kAltC) || keys::matches(key, keys::kCtrlS);
}

TEST(TypeAhead, KeepsOrderAcrossTheWrap) {
  TypeAhead queue;
  for (int round = 0; round < 3; ++round) {
    // The push results are not checked here; a refused key would show as a mismatch in the pops
    // that follow.
    for (Key k = 1; k <= 3000; ++k) queue.push(k);
    for (Key k = 1; k <= 3000; ++k) EXPECT_EQ(queue.pop(), k);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.pop(), keys::kNone);
}

TEST(TypeAhead, IgnoresTheEmptyKeyOfCtrlBreak) {
  TypeAhead queue;
  // pop() returns this same value for an empty queue, so a stored one could not be told from
  // having no key.
  queue.push(keys::kNone);
  EXPECT_TRUE(queue.empty());
}

TEST(TypeAhead, WhenFullRefusesAKeyAndKeepsItsOwn) {
  TypeAhead queue;
  for (int i = 0; i < TypeAhead::kCapacity; ++i) {
    ASSERT_TRUE(queue.push(static_cast<Key>(i + 1)));
  }
  ASSERT_TRUE(queue.full());
  // A quit key gets no privilege when the queue is full: it is refused like a plain character.
  for (Key refused : {keys::from_character('7'), keys::kAltC}) {
    EXPECT_FALSE(queue.push(refused));
  }
  EXPECT_EQ(queue.size(), TypeAhead::kCapacity);
  for (int i = 0; i < TypeAhead::kCapacity; ++i) ASSERT_EQ(queue.pop(), static_cast<Key>(i + 1));
}

TEST(TypeAhead, TakesTheFirstQuitOrPauseKeyWithTheKeysBeforeIt) {
  TypeAhead queue;
  for (Key k : {keys::from_character('4'), keys::kEnter, Key{0x1F13}, keys::from_character('5'),
                keys::kAltC, keys::from_character('6')}) {
    queue.push(k);
  }
  EXPECT_EQ(queue.take_interrupt_key(quit_or_pause), Key{0x1F13})
      << "Ctrl-S by its character alone";
  EXPECT_EQ(queue.take_interrupt_key(quit_or_pause), keys::kAltC);
  EXPECT_EQ(queue.take_interrupt_key(quit_or_pause), keys::kNone);
  EXPECT_EQ(queue.size(), 1) << "with none, nothing is given up";
  EXPECT_EQ(queue.pop(), keys::from_character('6'));
}

TEST(TypeAhead, AQuitKeyLastInAFullQueueTakesEveryKeyBeforeIt) {
  TypeAhead queue;
  for (int i = 0; i < 100; ++i) queue.push(keys::kEnter);
  queue.clear();  // the oldest key now lies mid-storage: the queue wraps
  for (int i = 1; i < TypeAhead::kCapacity; ++i) queue.push(keys::from_character('7'));
  queue.push(keys::kAltC);
  ASSERT_TRUE(queue.full());
  EXPECT_EQ(queue.take_interrupt_key(quit_or_pause), keys::kAltC);
  EXPECT_TRUE(queue.empty());
}

// A quit key taken leaves its value behind in the storage, where the slot just past the last
// key lies once 4096 keys have gone through: the poll must never take it for a key typed
// ahead, nor give up the keys before it.
TEST(TypeAhead, AQuitKeyAlreadyTakenIsNeverSeenAgain) {
  TypeAhead queue;
  queue.push(keys::kAltC);
  ASSERT_EQ(queue.take_interrupt_key(quit_or_pause), keys::kAltC);
  for (int i = 1; i < TypeAhead::kCapacity; ++i) queue.push(keys::from_character('7'));
  EXPECT_EQ(queue.take_interrupt_key(quit_or_pause), keys::kNone);
  EXPECT_EQ(queue.size(), TypeAhead::kCapacity - 1) << "the keys typed ahead were given up";
}

}  // namespace
