// A lock-free queue of stamped port writes from the program's thread to the audio callback.
// Fixed storage, one producer and one consumer: neither side locks or allocates, so a port
// write never waits for the sound card and the callback never waits for the program.
//
// No write that ends a tone is ever lost. When the queue is full (a burst of tones while
// the device is still opening, or a consumer stalled), the producer keeps, beside it, the
// writes that bring the speaker to the program's latest port state; once the queue has
// been drained, the consumer takes a silence at the moment of the first write that did not
// fit (the tone that was sounding ends when the program changed it), then that state at
// the latest write's moment. What happened in between is not heard, but the speaker ends
// as the program left it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>

#include "speaker/pc_speaker_model.h"
#include "tone/pit.h"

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
  // Producer side. Returns false when the queue is full: the write then only counts for
  // what the ports end as (push_keeping_state).
  bool push(const StampedPortWrite& write) {
    if (overflowed_) return false;
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[tail & (kCapacity - 1)] = write;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Producer side: queues `write`, or, while the queue is full, keeps `state_after()` (the
  // ports' state with the write applied) to be played at the write's moment.
  template <typename StateAfter>
  void push_keeping_state(const StampedPortWrite& write, StateAfter state_after) {
    if (overflowed_ && kept_.taken.load(std::memory_order_acquire) == kept_serial_) {
      overflowed_ = false;  // the consumer has played what was kept: the queue is empty
    }
    if (push(write)) return;
    if (!overflowed_) {
      overflowed_ = true;
      dropped_from_ns_ = write.time_ns;
      ++episode_;
    }
    keep(write.time_ns, state_after());
  }

  // Consumer side: the oldest write, without removing it; nullptr when empty.
  const StampedPortWrite* front() {
    if (replay_next_ < replay_count_) return replayed();
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head != tail_.load(std::memory_order_acquire)) {
      from_replay_ = false;
      return &slots_[head & (kCapacity - 1)];
    }
    return take_kept(head) ? replayed() : nullptr;
  }

  // Consumer side: removes the oldest write (front() must have returned one).
  void pop() {
    if (!from_replay_) {
      head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    } else if (++replay_next_ == replay_count_) {
      kept_.taken.store(replay_serial_, std::memory_order_release);
    }
  }

  // Either side: how many times the queue has been full since it was made.
  uint64_t overflows() const { return kept_.episode.load(std::memory_order_acquire); }

  // Either side: whether nothing is waiting (a snapshot).
  bool empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire) &&
           kept_.taken.load(std::memory_order_acquire) ==
               kept_.serial.load(std::memory_order_acquire);
  }

 private:
  // The state kept while the queue is full, under a sequence count: odd while the producer
  // rewrites it, so the consumer never takes a half-written one. Every field is atomic.
  struct KeptState {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> serial{0};          // producer: the latest state kept
    std::atomic<uint64_t> taken{0};           // consumer: the latest state played in full
    std::atomic<uint64_t> episode{0};         // producer: which overflow it belongs to
    std::atomic<size_t> after_tail{0};        // the queue's writes before it end there
    std::atomic<int64_t> dropped_from_ns{0};  // the first write that did not fit
    std::atomic<int64_t> latest_ns{0};        // the latest write
    std::array<std::atomic<uint32_t>, speaker::PortStateWrites::kMostWrites> writes{};
    std::atomic<int> count{0};
  };

  static uint32_t pack(speaker::PortByte write) {
    return static_cast<uint32_t>(write.port) << 8 | write.value;
  }

  void keep(int64_t time_ns, const speaker::PortStateWrites& state) {
    const uint64_t sequence = kept_.sequence.load(std::memory_order_relaxed);
    kept_.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    kept_.episode.store(episode_, std::memory_order_relaxed);
    kept_.after_tail.store(tail_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    kept_.dropped_from_ns.store(dropped_from_ns_, std::memory_order_relaxed);
    kept_.latest_ns.store(time_ns, std::memory_order_relaxed);
    for (int i = 0; i < state.count; ++i) {
      kept_.writes[i].store(pack(state.writes[i]), std::memory_order_relaxed);
    }
    kept_.count.store(state.count, std::memory_order_relaxed);
    kept_.serial.store(++kept_serial_, std::memory_order_relaxed);
    kept_.sequence.store(sequence + 2, std::memory_order_release);
  }

  const StampedPortWrite* replayed() {
    from_replay_ = true;
    return &replay_[replay_next_];
  }

  // Consumer side, the queue drained up to `head`: the kept state as writes to replay, if
  // there is a new one and every write queued before it has been taken. The silence at the
  // first dropped write plays once an overflow.
  bool take_kept(size_t head) {
    const uint64_t before = kept_.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) return false;  // being rewritten: the next call takes it
    const uint64_t serial = kept_.serial.load(std::memory_order_relaxed);
    if (serial == kept_.taken.load(std::memory_order_relaxed)) return false;
    const uint64_t episode = kept_.episode.load(std::memory_order_relaxed);
    const size_t after_tail = kept_.after_tail.load(std::memory_order_relaxed);
    const int64_t dropped_from_ns = kept_.dropped_from_ns.load(std::memory_order_relaxed);
    const int64_t latest_ns = kept_.latest_ns.load(std::memory_order_relaxed);
    const int count = kept_.count.load(std::memory_order_relaxed);
    uint32_t writes[speaker::PortStateWrites::kMostWrites];
    for (int i = 0; i < count; ++i) writes[i] = kept_.writes[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (kept_.sequence.load(std::memory_order_relaxed) != before) return false;
    if (after_tail != head) return false;  // queued after the read of the tail: those first
    replay_count_ = 0;
    replay_next_ = 0;
    const uint8_t port_b = static_cast<uint8_t>(writes[count - 1]);
    if (episode != replayed_episode_) {
      replay_[replay_count_++] = {dropped_from_ns, pit::kPortB,
                                  static_cast<uint8_t>(port_b & ~pit::kSpeakerOn)};
      replayed_episode_ = episode;
    }
    for (int i = 0; i < count; ++i) {
      replay_[replay_count_++] = {latest_ns, static_cast<uint16_t>(writes[i] >> 8),
                                  static_cast<uint8_t>(writes[i])};
    }
    replay_serial_ = serial;
    return true;
  }

  std::array<StampedPortWrite, kCapacity> slots_{};
  alignas(64) std::atomic<size_t> head_{0};  // next slot to read, written by the consumer
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to write, written by the producer
  KeptState kept_;

  // The producer's own.
  bool overflowed_ = false;  // writes go to the kept state until the consumer has played it
  uint64_t episode_ = 0;     // overflows so far
  uint64_t kept_serial_ = 0;
  int64_t dropped_from_ns_ = 0;

  // The consumer's own: the kept state being replayed.
  StampedPortWrite replay_[speaker::PortStateWrites::kMostWrites + 1]{};
  int replay_count_ = 0;
  int replay_next_ = 0;
  bool from_replay_ = false;  // what front() returned last
  uint64_t replay_serial_ = 0;
  uint64_t replayed_episode_ = 0;
};
