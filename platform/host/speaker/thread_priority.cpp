#include "platform/host/speaker/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace speaker {
namespace {

// The niceness SDL gives its own audio thread where the system lets it.
constexpr int kAheadNiceness = -20;

bool in_real_time() {
  int policy = SCHED_OTHER;
  sched_param current{};
  pthread_getschedparam(pthread_self(), &policy, &current);
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace

// Where the kernel groups threads by session or application, a niceness counts only within
// the group, while real time runs ahead of all normal work, and at the lowest priority
// behind every sound server's own real-time threads.
void put_this_thread_ahead() {
  if (in_real_time()) return;
  if (getpriority(PRIO_PROCESS, gettid()) > kAheadNiceness) {
    setpriority(PRIO_PROCESS, gettid(), kAheadNiceness);
  }
  sched_param lowest{};
  lowest.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(pthread_self(), SCHED_RR, &lowest);
}

}  // namespace speaker
