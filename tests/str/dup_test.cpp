// strdup: a copy of every length in fresh memory, from strings at every offset.
#include <stdlib.h>
#include <string.h>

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

} // namespace
