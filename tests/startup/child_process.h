// Runs a piece of test code in a forked child and collects what it wrote and how it ended, so
// that reports ending in exit() or abort() and once-per-process state can be tested exactly.
// Code that may hang gets a time limit: the child is killed when it has not ended by then.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace oru::test {

struct ChildResult {
  int exit_code = -1; // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false; // killed at the time limit
  std::string out, err;
};

namespace detail {
// False when the limit (milliseconds, negative: none) passed before both pipes closed; the
// pipes are closed either way.
inline bool drain(int fds[2], std::string *dst[2], int limit_ms) {
  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (open_count > 0) {
    int wait = -1;
    if (limit_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        for (pollfd &f : p)
          if (f.fd >= 0) close(f.fd);
        return false;
      }
      wait = (int)left.count();
    }
    const int ready = poll(p, 2, wait);
    if (ready == 0) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, (size_t)n);
      } else {
        close(p[i].fd);
        p[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}
} // namespace detail

// body runs in the child; returning from it counts as exit status 0. With limit_ms >= 0 a child
// still running after that many milliseconds is killed (SIGKILL) and reported as timed out.
template <class F> ChildResult run_in_child(F &&body, int limit_ms = -1) {
  ChildResult r;
  int po[2], pe[2];
  if (pipe(po) != 0 || pipe(pe) != 0) return r;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(po[1], 1);
    dup2(pe[1], 2);
    close(po[0]), close(po[1]), close(pe[0]), close(pe[1]);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(po[1]);
  close(pe[1]);
  int fds[2] = {po[0], pe[0]};
  std::string *dst[2] = {&r.out, &r.err};
  if (!detail::drain(fds, dst, limit_ms)) {
    r.timed_out = true;
    kill(pid, SIGKILL);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

} // namespace oru::test
