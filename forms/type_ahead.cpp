#include "forms/type_ahead.h"

void TypeAhead::push(Key key) {
  if (key == keys::kNone) return;  // Ctrl-Break leaves this: nothing was typed
  if (count_ == kCapacity) {
    if (!is_interrupt_key(key)) return;
    clear();  // the poll would discard them all for this key anyway
  }
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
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

int TypeAhead::find_interrupt_key() const {
  for (int i = 0; i < count_; ++i) {
    if (is_interrupt_key(at(i))) return i;
  }
  return -1;
}
