/*
 * A ring buffer: head_ is the oldest key's slot, the next free slot follows from count_, and every
 * removal goes through discard.
 */
#include "forms/type_ahead.h"

bool TypeAhead::push(Key key) {
  if (key == keys::kNone) return true;  // Ctrl-Break leaves this: nothing was typed
  if (full()) return false;
  // With head_ at 4095 and two keys queued, the new one lands in slot 1.
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

Key TypeAhead::pop() {
  if (count_ == 0) return keys::kNone;
  const Key key = keys_[head_];
  discard(1);
  return key;
}

void TypeAhead::discard(int count) {
  if (count > count_) count = count_;
  head_ = (head_ + count) % kCapacity;
  count_ -= count;
}

void TypeAhead::clear() { discard(count_); }

Key TypeAhead::take_interrupt_key(bool (*is_interrupt)(Key key)) {
  for (int i = 0; i < count_; ++i) {
    if (!is_interrupt(at(i))) continue;
    discard(i);  // the keys typed before it are given up
    return pop();
  }
  return keys::kNone;
}
