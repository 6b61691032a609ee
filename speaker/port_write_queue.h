// A lock-free queue of stamped port writes from the program's thread to the audio callback.
// Fixed storage, one producer and one consumer: neither side locks or allocates, so a port
// write never waits for the sound card and the callback never waits for the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>

// One port write and the moment it happened.
struct StampedPortWrite {
  int64_t time_ns;  // CLOCK_MONOTONIC
  uint16_t port;
  uint8_t value;
};

template <size_t kCapacity>
class PortWriteQueue {
  static_assert((kCapacity & (kCapacity - 1)) == 0, "a power of two, so indices wrap by masking");

 public:
  // Producer side. Returns false (and drops the write) when the queue is full.
  bool push(const StampedPortWrite& write) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[tail & (kCapacity - 1)] = write;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: the oldest write, without removing it; nullptr when empty.
  const StampedPortWrite* front() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    return &slots_[head & (kCapacity - 1)];
  }

  // Consumer side: removes the oldest write (front() must have returned one).
  void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Either side: whether nothing is waiting (a snapshot).
  bool empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::array<StampedPortWrite, kCapacity> slots_{};
  alignas(64) std::atomic<size_t> head_{0};  // next slot to read, written by the consumer
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to write, written by the producer
};
