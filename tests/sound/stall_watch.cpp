// Watches for moments this machine stalls: a thread on each CPU the watch may use, pinned
// there at the highest real-time priority the system grants, wakes every millisecond at a
// deadline on CLOCK_MONOTONIC. A wake late by more than a millisecond is a stall of that CPU:
// time given to something no priority inside the machine outranks (the host's other guests,
// a kernel section that cannot be preempted). The sound a test records may drop a cycle then
// through no fault of the program's; a dropout with no stall beside it is the program's.
//
//     stall_watch      prints "policy POLICY" once its threads run, then a line
//                      "stall CPU START_NS LENGTH_NS" as each stall ends, START_NS being
//                      the deadline the CPU's thread missed; stops when its standard input
//                      closes.
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kPeriodNs = 1'000'000;
constexpr int64_t kStallNs = 1'000'000;

int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

timespec at(int64_t ns) { return {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}; }

// The policy the watch's threads run under: real time where the system grants it, or else
// the most a niceness gives, which still wins each wake over normal work at once.
const char* raise_priority() {
  sched_param highest{};
  highest.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &highest) == 0) return "real-time";
  if (setpriority(PRIO_PROCESS, 0, -20) == 0) return "niceness";
  return "normal";
}

void watch_cpu(int cpu, const std::atomic<bool>& stopping) {
  cpu_set_t only{};
  CPU_SET(cpu, &only);
  pthread_setaffinity_np(pthread_self(), sizeof only, &only);
  int64_t deadline = now_ns();
  while (!stopping.load(std::memory_order_relaxed)) {
    deadline += kPeriodNs;
    const timespec wake = at(deadline);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    const int64_t woke = now_ns();
    if (woke - deadline > kStallNs) {
      // stdio's own lock keeps the lines of the CPUs apart.
      printf("stall %d %lld %lld\n", cpu, static_cast<long long>(deadline),
             static_cast<long long>(woke - deadline));
      fflush(stdout);
      deadline = woke;  // the next deadline a period on, not a burst of missed ones
    }
  }
}

}  // namespace

int main() {
  // Threads inherit the policy; each one then pins itself to its CPU.
  const char* policy = raise_priority();
  cpu_set_t usable{};
  sched_getaffinity(0, sizeof usable, &usable);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &usable)) cpus.push_back(cpu);
  }
  std::atomic<bool> stopping{false};
  std::vector<std::thread> watchers;
  for (int cpu : cpus) watchers.emplace_back(watch_cpu, cpu, std::cref(stopping));
  printf("policy %s\n", policy);
  fflush(stdout);
  char ignored[256];
  while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  stopping.store(true);
  for (std::thread& watcher : watchers) watcher.join();
  return 0;
}
