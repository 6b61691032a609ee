#include "platform/host/terminal/hang_up_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/host/terminal/signals.h"

namespace terminal {

namespace {

pthread_t watcher;
bool watching = false;
int stop_pipe[2] = {-1, -1};  // read end, write end: a byte (or the close) ends the watch

void* watch(void*) {
  // No events asked for: poll() still reports a hang-up or an error, and nothing else.
  pollfd fds[] = {
      {STDIN_FILENO, 0,      0},
      {stop_pipe[0], POLLIN, 0},
  };
  for (;;) {
    if (poll(fds, std::size(fds), -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (fds[1].revents != 0) return nullptr;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      end_by_hang_up();
      return nullptr;
    }
  }
}

void close_stop_pipe() {
  for (int& fd : stop_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

bool start_hang_up_watch(std::string& problem) {
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    problem = "cannot open a pipe for the hang-up watch";
    return false;
  }
  if (pthread_create(&watcher, nullptr, watch, nullptr) != 0) {
    close_stop_pipe();
    problem = "cannot start a thread to watch the terminal";
    return false;
  }
  watching = true;
  return true;
}

void stop_hang_up_watch() {
  if (!watching) return;
  const char stop = 0;
  [[maybe_unused]] const ssize_t written = write(stop_pipe[1], &stop, 1);
  pthread_join(watcher, nullptr);
  watching = false;
  close_stop_pipe();
}

}  // namespace terminal
