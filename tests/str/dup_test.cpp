// strdup: a copy of every length in fresh memory, from strings at every offset.
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "str_test_util.h"

using namespace oru::strtest;

namespace {

TEST(StrDup, CopiesEveryLengthAndOffset) {
  alignas(16) static char buf[16 + 400];
  for (const Family *f : families()) {
    if (!f->strdup) continue;
    for (size_t off = 0; off < 16; off++)
      for (size_t len = 0; len <= (emulated() ? 60u : 300u); len += (off + 1)) {
        fill_random(buf, sizeof buf, uint32_t(len + off));
        char *s = buf + off;
        s[len] = 0;
        char *d = m_strdup(*f, s);
        ASSERT_NE(nullptr, d);
        ASSERT_NE(s, d);
        ASSERT_EQ(0, memcmp(s, d, len + 1)) << f->name << " len " << len;
        free(d);
      }
    GuardPage g;
    char *t = g.tail(40);
    memset(t, 'k', 39);
    t[39] = 0;
    char *d = m_strdup(*f, t);
    EXPECT_STREQ(t, d);
    free(d);
  }
}

// When malloc fails the result is 0: a child process with an address-space limit below what the
// copy of a 64 MiB string needs.
TEST(StrDup, FailedAllocationGivesZero) {
  if (emulated()) GTEST_SKIP() << "an address-space limit would bind the emulator too";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing";
#endif
  for (const Family *f : families()) {
    if (!f->strdup) continue;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const size_t big = size_t(64) << 20;
      char *s = static_cast<char *>(malloc(big + 1));
      if (!s) _exit(3);
      memset(s, 'x', big);
      s[big] = 0;
      rlimit lim;
      getrlimit(RLIMIT_AS, &lim);
      // Whatever is mapped now, plus far less than another 64 MiB.
      FILE *st = fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      if (!st || fscanf(st, "%lu", &pages) != 1) _exit(4);
      fclose(st);
      lim.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t(8) << 20);
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(5);
      char *d = m_strdup(*f, s);
      _exit(d == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << f->name;
    EXPECT_EQ(0, WEXITSTATUS(status)) << f->name << ": 0 = null result, 1 = a copy was made";
  }
}

} // namespace
