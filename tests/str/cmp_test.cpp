// strncmp through its caller, against the C library (only the sign counts).
#include <string.h>

#include <gtest/gtest.h>

#include "str_test_util.h"

using namespace oru::strtest;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(StrCmp, RandomPairsEveryOffset) {
  alignas(16) static char a[16 + 200], b[16 + 200];
  const size_t top = emulated() ? 48 : 150;
  for (const Family *f : families())
    for (size_t oa = 0; oa < 16; oa++)
      for (size_t ob = 0; ob < 16; ob += (emulated() ? 5 : 1))
        for (size_t len = 0; len <= top; len += 7) {
          fill_random(a, sizeof a, uint32_t(len));
          memcpy(b, a, sizeof b);
          char *x = a + oa, *y = b + ob;
          memmove(y, a + oa, len + 1);
          x[len] = 0;
          y[len] = 0;
          for (size_t diff : {len, len / 2, size_t(0)}) {
            for (int delta : {0, 1, -1, 0x80}) {
              char save = y[diff];
              if (diff < len || delta == 0) y[diff] = char(y[diff] + delta);
              for (size_t n : {size_t(0), size_t(1), diff, diff + 1, len, len + 1, size_t(-1)})
                ASSERT_EQ(sign(strncmp(x, y, n)), sign(m_strncmp(*f, x, y, n)))
                    << f->name << " oa " << oa << " ob " << ob << " len " << len << " diff " << diff << " n " << n;
              y[diff] = save;
            }
          }
          y[len] = 'z'; // the second string goes on
          ASSERT_EQ(sign(strncmp(x, y, len + 3)), sign(m_strncmp(*f, x, y, len + 3)));
        }
}

// Equal strings longer than a page, the second one's page boundary at every offset of a block, a
// difference on either side of it; both strings may end just before an unmapped page.
TEST(StrCmp, SecondStringPageBoundary) {
  GuardPage ga, gb;
  const size_t len = emulated() ? 600 : ga.page + 300;
  std::vector<char> src(len + 1);
  fill_random(src.data(), len, 99);
  src[len] = 0;
  char *a = static_cast<char *>(aligned_alloc(16, (len + 64) & ~size_t(15)));
  std::vector<char> bspace(3 * gb.page + 512);
  for (const Family *f : families())
    for (size_t boff = 0; boff < 16; boff++) {
      // b's page boundary falls boff bytes into one of a's blocks.
      char *bpage = reinterpret_cast<char *>((uintptr_t(bspace.data()) + 2 * gb.page - 1) & ~uintptr_t(gb.page - 1));
      char *b = bpage - 200 - boff;
      memcpy(a, src.data(), len + 1);
      memcpy(b, src.data(), len + 1);
      ASSERT_EQ(0, m_strncmp(*f, a, b, len + 10)) << f->name << " boff " << boff;
      size_t at = size_t(bpage - b);
      for (size_t where : {at, at + 1, at - 1, at + 15}) {
        b[where] = char(src[where] + 1);
        ASSERT_LT(m_strncmp(*f, a, b, size_t(-1)), 0) << f->name << " boff " << boff << " at " << where;
        ASSERT_GT(m_strncmp(*f, b, a, len), 0) << f->name << " boff " << boff << " at " << where;
        ASSERT_EQ(0, m_strncmp(*f, a, b, where));
        b[where] = src[where];
      }
      // Both strings end right before unmapped pages.
      size_t tail = 40 + boff;
      char *x = ga.tail(tail + 1), *y = gb.tail(tail + 1);
      memcpy(x, src.data(), tail);
      memcpy(y, src.data(), tail);
      x[tail] = y[tail] = 0;
      ASSERT_EQ(0, m_strncmp(*f, x, y, 1000));
      ASSERT_EQ(0, m_strncmp(*f, x + boff, y + boff, 1000));
    }
  free(a);
}

// A difference at every place of the first 40 bytes against every count up to 41, with the second
// string ending at every distance up to 80 bytes from an unmapped page.
TEST(StrCmp, EveryCountAndDifferenceInTheFirstBlocks) {
  GuardPage g;
  alignas(16) static char a[64];
  for (const Family *f : families())
    for (size_t room = 1; room <= 80; room += (emulated() ? 5 : 1)) {
      const size_t len = room - 1 < 40 ? room - 1 : 40;
      char *b = g.tail(room);
      fill_random(a, len, uint32_t(room));
      a[len] = 0;
      memcpy(b, a, len + 1);
      for (size_t diff = 0; diff < len; diff++) {
        char save = b[diff];
        b[diff] = char(save + 1);
        for (size_t n = 0; n <= len + 1; n++) {
          ASSERT_EQ(sign(strncmp(a, b, n)), sign(m_strncmp(*f, a, b, n)))
              << f->name << " room " << room << " diff " << diff << " n " << n;
          ASSERT_EQ(sign(strncmp(b, a, n)), sign(m_strncmp(*f, b, a, n)))
              << f->name << " room " << room << " diff " << diff << " n " << n;
        }
        b[diff] = save;
      }
      ASSERT_EQ(0, m_strncmp(*f, a, b, len + 8)) << f->name << " room " << room;
    }
}

} // namespace
