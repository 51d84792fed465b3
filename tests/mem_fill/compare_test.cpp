// Both compares against the C library's memcmp (its sign; ours must be exactly -1, 0 or +1):
// a first difference at every position, a second one later in the same word that points the
// other way, regions flush against inaccessible pages, and equal or empty calls that must not
// read memory.
#include <gtest/gtest.h>

#include "mem_fill_support.h"

namespace {

using namespace oru::test;

struct Compare {
  const char *name;
  long (*fn)(const void *, const void *, size_t);
};
void PrintTo(const Compare &c, std::ostream *os) { *os << c.name; }

long fast_memcmp(const void *a, const void *b, size_t n) { return _zyrel_fast_memcmp(a, b, n); }
const Compare kCompares[] = {{"_zyrel_fast_memcmp", fast_memcmp}, {"__zyrel_new_memcmp", __zyrel_new_memcmp}};

int sign(int v) { return (v > 0) - (v < 0); }

class Cmp : public ::testing::TestWithParam<Compare> {};

TEST_P(Cmp, FirstDifferenceAtEveryPosition) {
  const Compare &c = GetParam();
  const size_t max_n = emulated() ? 80 : 200;
  std::vector<unsigned char> a(max_n + 16), b(a.size());
  // Pairs of bytes at the first difference; 0x80 against 0x7F is the signed-order trap.
  const unsigned char pairs[][2] = {{0x80, 0x7F}, {0x7F, 0x80}, {0x00, 0xFF}, {0xFF, 0x00}, {0x41, 0x42}};
  for (size_t off : {0, 3})
    for (size_t n = 1; n <= max_n; ++n) {
      scribble(a.data(), a.size(), (unsigned)n);
      memcpy(b.data(), a.data(), a.size());
      const unsigned char *pa = a.data() + off, *pb = b.data() + off;
      ASSERT_EQ(c.fn(pa, pb, n), 0) << c.name << " n=" << n;
      for (size_t pos = 0; pos < n; ++pos)
        for (const auto &p : pairs) {
          a[off + pos] = p[0], b[off + pos] = p[1];
          // A later byte of the same word (and beyond) differing the other way must not win.
          if (pos + 1 < n) {
            a[off + pos + 1] = p[0] > p[1] ? 0x00 : 0xFF;
            b[off + pos + 1] = p[0] > p[1] ? 0xFF : 0x00;
          }
          const long got = c.fn(pa, pb, n);
          ASSERT_EQ(got, sign(memcmp(pa, pb, n))) << c.name << " n=" << n << " pos=" << pos;
          ASSERT_TRUE(got == 1 || got == -1);
          memcpy(a.data(), b.data(), a.size());
        }
    }
}

// Past 128 bytes the loop starts from a boundary that depends on the first region's alignment,
// and what it leaves (1 to 64 bytes, settled as the last 32 or the last 64) depends on that too:
// every alignment of both, a difference at every position, and at 225 bytes every remainder
// from 33 to 48.
TEST_P(Cmp, EveryAlignmentPastTheFirstBlock) {
  const Compare &c = GetParam();
  std::vector<unsigned char> a(300 + 32), b(a.size());
  scribble(a.data(), a.size(), 9);
  for (size_t n : {129, 225, 250})
    for (size_t oa = 0; oa < 16; ++oa)
      for (size_t ob : {0, 5, 15}) {
        unsigned char *pa = a.data() + oa, *pb = b.data() + ob;
        memcpy(pb, pa, n);
        ASSERT_EQ(c.fn(pa, pb, n), 0) << "n=" << n << " a+" << oa << " b+" << ob;
        for (size_t pos = 0; pos < n; ++pos) {
          pb[pos] ^= 0x80;
          ASSERT_EQ(c.fn(pa, pb, n), sign(memcmp(pa, pb, n))) << "n=" << n << " a+" << oa << " b+" << ob << " pos=" << pos;
          pb[pos] ^= 0x80;
        }
      }
}

TEST_P(Cmp, LongRegionsDifferingLate) {
  const Compare &c = GetParam();
  std::vector<unsigned char> a(70000), b(70000);
  scribble(a.data(), a.size(), 1);
  for (size_t n : {64, 65, 127, 128, 129, 1000, 4099, 65536 + 7}) {
    for (size_t pos : {n - 1, n / 2, n - 64, n - 65}) {
      if (pos >= n) continue;
      memcpy(b.data(), a.data(), n);
      ASSERT_EQ(c.fn(a.data(), b.data(), n), 0);
      b[pos] ^= 0x80;
      ASSERT_EQ(c.fn(a.data(), b.data(), n), sign(memcmp(a.data(), b.data(), n))) << "n=" << n << " pos=" << pos;
      ASSERT_EQ(c.fn(b.data(), a.data(), n), sign(memcmp(b.data(), a.data(), n)));
    }
  }
}

// Equal regions read in full, ending (then starting) flush against a trap: any read past either
// end faults.
TEST_P(Cmp, FlushAgainstInaccessiblePages) {
  const Compare &c = GetParam();
  Guarded ga(4096), gb(4096);
  scribble(ga.begin(), ga.len, 5);
  memcpy(gb.begin(), ga.begin(), ga.len);
  for (size_t n = 0; n <= (emulated() ? 130u : 600u); ++n) {
    EXPECT_EQ(c.fn(ga.end() - n, gb.end() - n, n), 0) << "n=" << n;
    EXPECT_EQ(c.fn(ga.begin(), gb.begin(), n), 0) << "n=" << n;
  }
  gb.end()[-1] ^= 1;
  EXPECT_EQ(c.fn(ga.end() - 200, gb.end() - 200, 200), sign(memcmp(ga.end() - 200, gb.end() - 200, 200)));
}

TEST_P(Cmp, NothingToCompareReadsNothing) {
  const Guarded g;
  unsigned char *t = (unsigned char *)g.trap();
  EXPECT_EQ(GetParam().fn(t, t + 64, 0), 0);
}

TEST(FastMemcmp, EqualPointersReadNothing) {
  const Guarded g;
  EXPECT_EQ(_zyrel_fast_memcmp(g.trap(), g.trap(), g.page), 0);
}

std::string compare_name(const ::testing::TestParamInfo<Compare> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Routines, Cmp, ::testing::ValuesIn(kCompares), compare_name);

} // namespace
