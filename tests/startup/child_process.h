// Runs a piece of test code in a forked child and collects what it wrote and how it ended, so
// that reports ending in exit() or abort() and once-per-process state can be tested exactly.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace oru::test {

struct ChildResult {
  int exit_code = -1; // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

namespace detail {
inline void drain(int fds[2], std::string *dst[2]) {
  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(p, 2, -1) < 0) break;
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
}
} // namespace detail

// body runs in the child; returning from it counts as exit status 0.
template <class F> ChildResult run_in_child(F &&body) {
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
  detail::drain(fds, dst);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

} // namespace oru::test
