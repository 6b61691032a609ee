#include "speaker/delay_policy.h"

#include <stdlib.h>

#include <algorithm>

namespace speaker {

void DelayPolicy::open(int64_t block_ns) {
  block_ns_ = block_ns;
  needed_ns_ = 0;
}

// The least delay always holds, however long the device's block: a device that asks for
// its samples further ahead than the most a delay should be still plays no write late.
int64_t DelayPolicy::steady_ns() const {
  return std::max(least_ns(), std::min(needed_ns_ + kMarginNs, kMostNs));
}

int64_t DelayPolicy::opening_ns(int64_t now_ns, std::optional<int64_t> oldest_waiting_ns,
                                std::optional<int64_t> first_heard_ns) const {
  const int64_t steady = steady_ns();
  if (!oldest_waiting_ns) return steady;
  const int64_t waited_ns = first_heard_ns.value_or(now_ns + block_ns_) - *oldest_waiting_ns;
  return std::max(steady, std::min(waited_ns, kLongestCatchUpNs));
}

void DelayPolicy::note_block(int64_t now_ns, int64_t window_end_ns, int64_t delay_ns) {
  // Trailing by 12 ms with a window ending 3 ms after the request needs 15 ms.
  needed_ns_ = std::max(needed_ns_, delay_ns + window_end_ns - now_ns);
}

std::optional<int64_t> DelayPolicy::settled_ns(int64_t now_ns, int64_t last_write_ns,
                                               int64_t current_ns) const {
  if (now_ns - last_write_ns < kSettleAfterNs) return std::nullopt;
  const int64_t steady = steady_ns();
  if (llabs(current_ns - steady) <= kStepNs) return std::nullopt;
  return steady;
}

}  // namespace speaker
