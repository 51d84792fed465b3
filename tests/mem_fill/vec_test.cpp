// The time-probing block routines against the C library: every alignment of source and
// destination modulo 16 at the counts around the string-instruction limit, flush against
// inaccessible pages, and large copies into cached and cold destinations.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include "mem_fill_support.h"

namespace {

using namespace oru::test;

// The long list steps by one byte across both 16384 and 16400. The largest count must not exceed
// max_n in the sweeps below, because their buffers are sized from it.
std::vector<size_t> counts() {
  if (emulated()) return {0, 1, 15, 16384, 16385, 16401};
  return {0, 1, 7, 8, 9, 127, 128, 129, 16383, 16384, 16385, 16399, 16400, 16401, 20000, 65536 + 77};
}

TEST(VecMemcpy, EveryAlignmentModulo16) {
  const size_t max_n = 65536 + 77;
  std::vector<unsigned char> src(max_n + 64), dst(max_n + 64), want(max_n + 64);
  scribble(src.data(), src.size(), 9);
  for (size_t n : counts())
    for (size_t da = 0; da < 16; ++da)
      for (size_t sa = 0; sa < 16; ++sa) {
        // Rounds up to a multiple of 16 and then adds the wanted offset. An address that is 8
        // modulo 16 moves up by 8; for one already aligned, the outer modulo turns 16 into 0. At
        // most 15 + 15 bytes are skipped, well within the 64 spare ones.
        unsigned char *d = dst.data() + (16 - (uintptr_t)dst.data() % 16) % 16 + da;
        const unsigned char *s = src.data() + (16 - (uintptr_t)src.data() % 16) % 16 + sa;
        memset(dst.data(), 0xEE, dst.size());
        memcpy(want.data(), dst.data(), dst.size());
        memcpy(want.data() + (d - dst.data()), s, n);
        ASSERT_EQ(_VEC_memcpy(d, s, n), d);
        // The whole buffer is compared, so a store before or after the destination fails as well
        // as a wrong byte inside it.
        ASSERT_EQ(memcmp(dst.data(), want.data(), dst.size()), 0) << "n=" << n << " dst%16=" << da << " src%16=" << sa;
      }
}

TEST(VecMemset, EveryAlignmentModulo16) {
  const size_t max_n = 65536 + 77;
  std::vector<unsigned char> dst(max_n + 64), want(max_n + 64);
  for (const auto &r : fill_routines()) {
    if (strstr(r.name, "VEC") == nullptr) continue;
    for (size_t n : counts())
      for (size_t da = 0; da < 16; ++da) {
        unsigned char *d = dst.data() + (16 - (uintptr_t)dst.data() % 16) % 16 + da;
        // The scribbled bytes are never 0, so a byte that a zeroing routine misses is always seen.
        scribble(dst.data(), dst.size(), (unsigned)n);
        memcpy(want.data(), dst.data(), dst.size());
        // The value passed is 0x7AB, of which a fill keeps 0xAB; the zeroing routines must ignore
        // it.
        memset(want.data() + (d - dst.data()), r.zero ? 0 : 0xAB, n);
        ASSERT_EQ(r.fn(d, 0x7AB, n), d);
        ASSERT_EQ(memcmp(dst.data(), want.data(), dst.size()), 0) << r.name << " n=" << n << " dst%16=" << da;
      }
  }
}

TEST(VecMemcpy, FlushAgainstInaccessiblePages) {
  for (size_t n : {0, 1, 100, 16384, 16385, 40000 + 5}) {
    // With n = 0 the end pointers lie on the inaccessible page itself, so an empty copy must not
    // read or write at all.
    Guarded gs(n), gd(n);
    scribble(gs.begin(), gs.len, (unsigned)n);
    // Both ends flush against a trap: source and destination at the end, then at the start.
    ASSERT_EQ(_VEC_memcpy(gd.end() - n, gs.end() - n, n), gd.end() - n);
    EXPECT_EQ(memcmp(gd.end() - n, gs.end() - n, n), 0) << n;
    ASSERT_EQ(_VEC_memcpy(gd.begin(), gs.begin(), n), gd.begin());
    EXPECT_EQ(memcmp(gd.begin(), gs.begin(), n), 0) << n;
  }
}

TEST(VecMemset, FlushAgainstInaccessiblePages) {
  for (size_t n : {0, 1, 100, 16384, 16385, 40000 + 5}) {
    Guarded g(n + 4096);
    for (unsigned char *d : {g.begin(), g.end() - n}) {
      memset(g.begin(), 0x11, g.len);
      ASSERT_EQ(_VEC_memset(d, 0x22, n), d);
      // The second half is cleared over the fill, and 0x33 must not appear anywhere. For n = 1 the
      // half is 0 bytes, so the zeroing call covers the whole region.
      ASSERT_EQ(_VEC_memzero(d + n / 2, 0x33, n - n / 2), d + n / 2);
      for (unsigned char *p = g.begin(); p < g.end(); ++p) {
        const unsigned char want = p < d || p >= d + n ? 0x11 : p < d + n / 2 ? 0x22 : 0x00;
        ASSERT_EQ(*p, want) << "n=" << n << " at " << (p - d);
      }
    }
  }
}

// Whichever store kind the probe picks, the bytes are the same: a destination just written in
// full (cached) and one flushed from every cache level (cold).
TEST(VecMemcpy, CachedAndColdDestinationsGetTheSameBytes) {
  // The extra 3 bytes leave a tail that fills no 16-byte vector.
  const size_t n = (emulated() ? 64 : 1024) * 1024 + 3;
  std::vector<unsigned char> src(n), hot(n + 16), cold(n + 16);
  scribble(src.data(), n, 3);
  memset(hot.data(), 0, hot.size());
  memset(cold.data(), 0, cold.size());
  for (size_t i = 0; i < cold.size(); i += 64) _mm_clflush(cold.data() + i);
  // The fence makes the flushes complete before the copy starts; otherwise the destination might
  // still be partly cached when it is probed.
  _mm_mfence();
  for (size_t off : {0, 5}) {
    _VEC_memcpy(hot.data() + off, src.data(), n);
    _VEC_memcpy(cold.data() + off, src.data(), n);
    EXPECT_EQ(memcmp(hot.data() + off, src.data(), n), 0);
    EXPECT_EQ(memcmp(cold.data() + off, src.data(), n), 0);
    // The copy and the comparison have brought the lines back into the cache, so they are flushed
    // again for the next offset.
    for (size_t i = 0; i < cold.size(); i += 64) _mm_clflush(cold.data() + i);
    _mm_mfence();
  }
  // The two buffers start out different, so they can only match afterwards if both fills wrote
  // every byte.
  memset(hot.data(), 1, hot.size());
  memset(cold.data(), 0, cold.size());
  for (size_t i = 0; i < cold.size(); i += 64) _mm_clflush(cold.data() + i);
  _mm_mfence();
  _VEC_memset(hot.data(), 0x5D, n);
  _VEC_memset(cold.data(), 0x5D, n);
  EXPECT_EQ(memcmp(hot.data(), cold.data(), n), 0);
  EXPECT_EQ(cold[n - 1], 0x5D);
  EXPECT_EQ(cold[n], 0);
}

} // namespace
