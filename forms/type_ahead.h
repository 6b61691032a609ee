// The keys typed and not yet used, oldest first, in fixed storage.
#pragma once

#include "forms/keys.h"

class TypeAhead {
 public:
  static constexpr int kCapacity = 64;

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }
  int size() const { return count_; }
  Key at(int index) const { return keys_[(head_ + index) % kCapacity]; }

  // Adds a key behind the others. When the queue is full the key is dropped,
  // unless it is one the interrupt poll must see, which then replaces the
  // keys it would discard anyway.
  void push(Key key);

  Key pop();

  // Drops the `count` oldest keys.
  void discard(int count);

  void clear() { discard(count_); }

  // Index of the oldest key the interrupt poll acts on, or -1.
  int find_interrupt_key() const;

 private:
  Key keys_[kCapacity] = {};
  int head_ = 0;
  int count_ = 0;
};

// The keys the interrupt poll acts on, wherever they stand in the queue.
constexpr bool is_interrupt_key(Key key) {
  return keys::matches(key, keys::kAltC) || keys::matches(key, keys::kCtrlS);
}
