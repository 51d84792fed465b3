// Test support: child processes. run_in_child runs a piece of test code in a forked child and
// collects what it wrote and how it ended, so that reports ending in exit() or abort() and
// once-per-process state can be tested exactly; code that may hang gets a time limit. run_self_env
// starts this test binary afresh, for what only a new process shows (start-up, the environment).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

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

// Runs body in a child, which must end with status 0; what it wrote to stderr is the failure text.
template <class F> void expect_child_ok(F &&body, int limit_ms = -1) {
  const ChildResult r = run_in_child(body, limit_ms);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

namespace detail {
inline std::string run_self(const char *filter, char *const *envp) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::string f = std::string("--gtest_filter=") + filter;
    char *argv[] = {(char *)"self", f.data(), (char *)"--gtest_also_run_disabled_tests", nullptr};
    execve("/proc/self/exe", argv, envp);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}
} // namespace detail

// Runs this test binary again with the tests of FILTER only (disabled ones included, so the child
// side of a process test is named DISABLED_...) and exactly the environment ENV; returns what the
// child wrote to standard output.
inline std::string run_self_env(const std::vector<std::string> &env, const char *filter) {
  std::vector<char *> envp;
  for (const std::string &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(nullptr);
  return detail::run_self(filter, envp.data());
}
// The same with this process's environment.
inline std::string run_self_inherit(const char *filter) { return detail::run_self(filter, environ); }

} // namespace oru::test
