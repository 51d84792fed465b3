// Every copy and move routine against the C library's memcpy/memmove: every size to 600 at every
// offset pair, overlap at every small displacement, guard pages on both sides, both sides of every
// size threshold (with the thresholds made small), and a few real multi-megabyte copies.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "copy_variants.h"
#include "support/guard_pages.h"

namespace {

using oru::test::CopyRoutine;
using oru::test::copy_routines;

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  for (auto &b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = (unsigned char)(seed >> 24);
  }
  return v;
}

class MemCopyVariant : public ::testing::TestWithParam<CopyRoutine> {
protected:
  void SetUp() override {
    if (!oru::test::runs_here(GetParam())) GTEST_SKIP() << GetParam().name << " needs more than this processor has";
  }
  void *call(void *d, const void *s, size_t n) { return GetParam().fn(d, s, n); }
};

// Offsets of the grid: all 64 natively and for the entry points (what each emulated level
// selects); under emulation the variants called directly get a spread of them (every residue
// mod 16 and the cache-line ends), so the run stays short.
#ifdef ORU_LONG_TESTS
constexpr bool kLong = true; // every offset everywhere, sizes to 2048
#else
constexpr bool kLong = false;
#endif
std::vector<size_t> grid_offsets(const CopyRoutine &r) {
  const bool full = kLong || !oru::test::emulated() || r.fn == _zyrel_fast_memcpy || r.fn == _zyrel_fast_memmove;
  std::vector<size_t> o;
  for (size_t i = 0; i < 64; ++i)
    if (full || i < 17 || i == 31 || i == 32 || i == 33 || i == 47 || i == 63) o.push_back(i);
  return o;
}

TEST_P(MemCopyVariant, EverySizeAndOffsetPair) {
  oru::test::MethodScope m(GetParam().method);
  constexpr size_t kMax = kLong ? 2048 : 600, kPad = 64, kWin = kPad + 64 + kMax + kPad;
  const auto src = random_bytes(kMax + 64, 7);
  const auto canary = random_bytes(kWin, 99);
  std::vector<unsigned char> dst(canary);
  const auto offs = grid_offsets(GetParam());
  for (size_t n = 0; n <= kMax; ++n)
    for (size_t so : offs)
      for (size_t dof : offs) {
        unsigned char *d = dst.data() + kPad + dof;
        void *r = call(d, src.data() + so, n);
        ASSERT_EQ(r, d) << "n=" << n;
        ASSERT_EQ(memcmp(d, src.data() + so, n), 0) << "n=" << n << " src+" << so << " dst+" << dof;
        ASSERT_EQ(memcmp(dst.data(), canary.data(), kPad + dof), 0) << "wrote before: n=" << n << " dst+" << dof;
        ASSERT_EQ(memcmp(d + n, canary.data() + kPad + dof + n, kWin - kPad - dof - n), 0)
            << "wrote after: n=" << n << " src+" << so << " dst+" << dof;
        memcpy(d, canary.data() + kPad + dof, n);
      }
}

// Copies promise nothing for overlap: this one runs over the moves only.
class MemMoveVariant : public MemCopyVariant {};
TEST_P(MemMoveVariant, OverlapAtEveryDisplacement) {
  oru::test::MethodScope m(GetParam().method);
  constexpr size_t kMax = kLong ? 2048 : 600, kPad = 80;
  const auto init = random_bytes(kMax + 2 * kPad + 64, 3);
  std::vector<unsigned char> buf(init), ref(init);
  const size_t bases[] = {kPad, kPad + 13, kPad + 39};
  for (size_t n = 0; n <= kMax; ++n)
    for (size_t base : bases)
      for (int disp = -70; disp <= 70; ++disp) {
        unsigned char *s = buf.data() + base, *d = s + disp;
        ASSERT_EQ(call(d, s, n), d);
        memmove(ref.data() + base + disp, ref.data() + base, n);
        ASSERT_EQ(memcmp(buf.data(), ref.data(), buf.size()), 0) << "n=" << n << " disp=" << disp << " base=" << base;
        memcpy(buf.data() + base - kPad, init.data() + base - kPad, n + 2 * kPad);
        memcpy(ref.data() + base - kPad, init.data() + base - kPad, n + 2 * kPad);
      }
  // Equal regions: nothing changes, the destination comes back.
  ASSERT_EQ(call(buf.data() + 5, buf.data() + 5, 300), buf.data() + 5);
  EXPECT_EQ(memcmp(buf.data(), init.data(), buf.size()), 0);
}

// Regions apart may be moved in either direction, overlapping ones in one only: the regions
// adjacent, one byte apart and overlapping by one byte, each way, for lengths of the long paths,
// with the source's low address byte above and below the destination's.
TEST_P(MemMoveVariant, OverlapByOneByteAndAdjacent) {
  oru::test::MethodScope m(GetParam().method);
  constexpr size_t kMax = 5000, kBase = kMax + 300;
  const auto init = random_bytes(3 * kBase, 21);
  std::vector<unsigned char> buf(init), ref(init);
  for (size_t n : {80, 143, 144, 300, 600, 2047, 2048, 5000})
    for (size_t so : {0, 7, 200})
      for (long disp : {(long)n - 1, (long)n, (long)n + 1})
        for (long sign : {-1L, 1L}) {
          unsigned char *s = buf.data() + kBase + so, *d = s + sign * disp;
          ASSERT_EQ(call(d, s, n), d);
          memmove(ref.data() + kBase + so + sign * disp, ref.data() + kBase + so, n);
          ASSERT_EQ(memcmp(buf.data(), ref.data(), buf.size()), 0) << "n=" << n << " src+" << so << " disp=" << sign * disp;
          buf = init, ref = init;
        }
}

// trap | A | trap | B | trap: each region flush against a trap page on one side while the other
// region moves through every offset, so a load of a page without source bytes, or a store past
// the destination, faults. Every length to 300, and some long enough for the loops.
TEST_P(MemCopyVariant, GuardPages) {
  oru::test::MethodScope m(GetParam().method);
  const oru::test::GuardPages g(5 * 4096, 5 * 4096); // A and B: five pages each
  const size_t span = g.len;
  unsigned char *a = g.begin(), *b = g.b();
  const auto pattern = random_bytes(span, 11);
  memcpy(a, pattern.data(), span);
  oru::test::paint_canaries(b, g.b_end());
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 1000, 2047, 2048, 2049, 4100, 9000, 16000}) lengths.push_back(n);
  const size_t offs_step = oru::test::emulated() ? 5 : 1;
  for (size_t n : lengths)
    for (size_t off = 0; off < 64; off += offs_step) {
      struct {
        unsigned char *s, *d;
      } places[] = {{a + span - n, b + off}, {a, b + span - n - off}, {a + off, b + span - n}, {a + span - n - off, b}};
      for (auto p : places) {
        const size_t lo = p.d - b < 64 ? 0 : p.d - b - 64, hi = p.d + n + 64 > b + span ? span : p.d + n + 64 - b;
        ASSERT_EQ(call(p.d, p.s, n), p.d);
        ASSERT_EQ(memcmp(p.d, p.s, n), 0) << "n=" << n << " off=" << off;
        ASSERT_EQ(oru::test::canaries_broken(b + lo, b + hi, p.d, n), "") << "n=" << n << " off=" << off;
        oru::test::paint_canaries(b + lo, b + hi);
      }
    }
}

// Small thresholds, so the string-move, streaming and split paths run on small buffers.
struct Thresholds {
  uint64_t lh = __liboru_largest_cache_size_half, d = __liboru_data_cache_size, dh = __liboru_data_cache_size_half,
           cl = __liboru_copy_loop_threshold, rm = __liboru_rep_move_threshold;
  Thresholds() {
    __liboru_largest_cache_size_half = 8192;
    __liboru_data_cache_size = 2048;
    __liboru_data_cache_size_half = 1024;
    __liboru_copy_loop_threshold = 1024;
    __liboru_rep_move_threshold = 4096;
  }
  ~Thresholds() {
    __liboru_largest_cache_size_half = lh, __liboru_data_cache_size = d, __liboru_data_cache_size_half = dh;
    __liboru_copy_loop_threshold = cl, __liboru_rep_move_threshold = rm;
  }
};

TEST_P(MemCopyVariant, BothSidesOfEveryThreshold) {
  oru::test::MethodScope m(GetParam().method);
  Thresholds small;
  // 768 = three quarters of the first-level half, 4096 + 8192 = the split path's cached-only
  // bound, 9 * 8192 = all streaming; the rest are the globals themselves.
  std::vector<size_t> sizes;
  for (size_t t : {256, 512, 768, 1024, 2048, 4096, 8192, 8192 + 4096, 2 * 8192, 9 * 8192})
    for (long dlt : {-129L, -1L, 0L, 1L, 7L, 200L}) sizes.push_back(t + dlt);
  sizes.push_back(100000);
  const size_t kPad = 64, kMax = 100000 + 256;
  const auto src = random_bytes(kMax + 64, 5);
  const auto canary = random_bytes(kMax + 2 * kPad + 64, 6);
  std::vector<unsigned char> dst(canary);
  for (size_t n : sizes)
    for (size_t so : {0, 1, 15, 16, 33, 63})
      for (size_t dof : {0, 1, 17, 32, 63}) {
        unsigned char *d = dst.data() + kPad + dof;
        ASSERT_EQ(call(d, src.data() + so, n), d);
        ASSERT_EQ(memcmp(d, src.data() + so, n), 0) << "n=" << n << " src+" << so << " dst+" << dof;
        ASSERT_EQ(memcmp(dst.data(), canary.data(), kPad + dof), 0) << "n=" << n;
        ASSERT_EQ(memcmp(d + n, canary.data() + kPad + dof + n, 64), 0) << "n=" << n;
        memcpy(d, canary.data() + kPad + dof, n);
      }
  if (!GetParam().move) return;
  // Overlapping moves over the same paths, close and far apart in both directions.
  std::vector<unsigned char> buf(kMax + 2 * 20000 + 64), ref;
  for (size_t n : sizes)
    for (long disp : {-16000L, -9000L, -64L, -63L, -17L, -1L, 1L, 9L, 64L, 3000L, 9000L, 16000L}) {
      buf = random_bytes(buf.size(), (uint32_t)n);
      ref = buf;
      unsigned char *s = buf.data() + 20000 + 3;
      ASSERT_EQ(call(s + disp, s, n), s + disp);
      memmove(ref.data() + 20000 + 3 + disp, ref.data() + 20000 + 3, n);
      ASSERT_EQ(memcmp(buf.data(), ref.data(), buf.size()), 0) << "n=" << n << " disp=" << disp;
    }
}

TEST_P(MemCopyVariant, MultiMegabyte) {
  if (oru::test::emulated()) GTEST_SKIP() << "big copies run natively";
  oru::test::MethodScope m(GetParam().method);
  constexpr size_t kBig = 24u << 20;
  const auto src = random_bytes(kBig + 128, 17);
  std::vector<unsigned char> dst(kBig + 256, 0x5A);
  for (size_t n : {(size_t)(3u << 20) + 123, kBig}) {
    ASSERT_EQ(call(dst.data() + 61, src.data() + 3, n), dst.data() + 61);
    ASSERT_EQ(memcmp(dst.data() + 61, src.data() + 3, n), 0) << n;
    ASSERT_EQ(dst[60], 0x5A);
    ASSERT_EQ(dst[61 + n], 0x5A);
  }
  if (!GetParam().move) return;
  // Larger than half the largest cache, displaced by a line and by megabytes, both directions.
  const size_t n = (size_t)(5u << 20) + 77;
  for (long disp : {64L, -64L, (long)(6u << 20), -(long)(6u << 20)}) {
    std::vector<unsigned char> buf(src.begin(), src.begin() + kBig), ref(buf);
    unsigned char *s = buf.data() + (7u << 20);
    ASSERT_EQ(call(s + disp, s, n), s + disp);
    memmove(ref.data() + (7u << 20) + disp, ref.data() + (7u << 20), n);
    ASSERT_EQ(memcmp(buf.data(), ref.data(), buf.size()), 0) << disp;
  }
}

std::string routine_name(const ::testing::TestParamInfo<CopyRoutine> &i) { return i.param.name; }
std::vector<CopyRoutine> moves() {
  std::vector<CopyRoutine> m;
  for (const CopyRoutine &r : copy_routines())
    if (r.move) m.push_back(r);
  return m;
}
INSTANTIATE_TEST_SUITE_P(Routines, MemCopyVariant, ::testing::ValuesIn(copy_routines()), routine_name);
INSTANTIATE_TEST_SUITE_P(Routines, MemMoveVariant, ::testing::ValuesIn(moves()), routine_name);

} // namespace
