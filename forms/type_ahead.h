// The keys typed and not yet used, oldest first, in fixed storage. No key is lost
// for want of room: the interrupt poll takes keys from the platform only while
// there is room, and the rest wait, in order, where the platform keeps them.
// Keys are given up on purpose only: those typed before an interrupt key when it
// is taken, and all of them when a pause clears the queue.
#pragma once

#include "forms/keys.h"

class TypeAhead {
 public:
  // How far the interrupt poll sees ahead: a pasted tune of a few hundred
  // passes fits whole, so a quit or pause key typed after it is seen at once.
  static constexpr int kCapacity = 4096;

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }
  int size() const { return count_; }

  // Adds a key behind the others; returns false, keeping the queue as it was,
  // when there is no room for it.
  bool push(Key key);

  Key pop();

  void clear();

  // The oldest key for which `is_interrupt` holds, taken out of the queue with
  // every key typed before it, so that it is always the one acted on however
  // much was typed ahead of it; keys::kNone, taking nothing, when there is none.
  Key take_interrupt_key(bool (*is_interrupt)(Key key));

 private:
  Key at(int index) const { return keys_[(head_ + index) % kCapacity]; }
  void discard(int count);

  Key keys_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};
