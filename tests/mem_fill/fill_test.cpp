// Every fill routine against the C library's memset: exact regions at every short size and
// offset, regions flush against inaccessible pages, sizes on both sides of every threshold (made
// small here), and multi-MiB fills with the thresholds the library computed.
#include <gtest/gtest.h>

#include "mem_fill_support.h"

namespace {

using namespace oru::test;

constexpr size_t kMargin = 64;

class Fill : public ::testing::TestWithParam<FillRoutine> {
protected:
  void SetUp() override {
    if (!runs(GetParam().needs)) GTEST_SKIP() << GetParam().name << ": processor lacks its instructions";
  }
  // Fills n bytes at buf + kMargin + off and compares the region and kMargin bytes on either side
  // with what the C library's memset makes of the same window.
  void check(size_t off, size_t n, int value, std::vector<unsigned char> &got, std::vector<unsigned char> &want) {
    const FillRoutine &r = GetParam();
    const size_t window = off + n + 2 * kMargin;
    scribble(got.data(), window, (unsigned)(n + off));
    memcpy(want.data(), got.data(), window);
    memset(want.data() + kMargin + off, r.zero ? 0 : value, n);
    unsigned char *dst = got.data() + kMargin + off;
    ASSERT_EQ(r.fn(dst, value, n), dst) << r.name << " n=" << n << " off=" << off;
    ASSERT_EQ(memcmp(got.data(), want.data(), window), 0)
        << r.name << " n=" << n << " off=" << off << " value=" << value;
  }
  void sweep(size_t max_n, size_t off_step, std::initializer_list<int> values) {
    std::vector<unsigned char> got(max_n + 64 + 2 * kMargin), want(got.size());
    for (int v : values)
      for (size_t n = 0; n <= max_n; ++n)
        for (size_t off = 0; off < 64; off += off_step) {
          check(off, n, v, got, want);
          if (HasFatalFailure()) return;
        }
  }
};

TEST_P(Fill, EverySizeAndOffset) {
  // Offsets 0..63 from the allocator's base meet every residue modulo 64.
  if (emulated())
    sweep(600, 3, {255});
  else
    sweep(600, 1, {0, 255, 511});
}

TEST_P(Fill, FlushAgainstInaccessiblePages) {
  const FillRoutine &r = GetParam();
  const size_t max_n = emulated() ? 300 : 600;
  Guarded g(max_n + 4096);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= max_n; ++n) sizes.push_back(n);
  for (size_t n : {1000, 4095, 4096})
    if (!emulated()) sizes.push_back(n);
  for (size_t n : sizes) {
    for (unsigned char *dst : {g.begin(), g.end() - n}) {
      scribble(g.begin(), g.len, (unsigned)n);
      std::vector<unsigned char> want(g.begin(), g.end());
      memset(want.data() + (dst - g.begin()), r.zero ? 0 : 0xA5, n);
      ASSERT_EQ(r.fn(dst, 0x1A5, n), dst);
      ASSERT_EQ(memcmp(g.begin(), want.data(), g.len), 0) << r.name << " n=" << n;
    }
  }
}

// Thresholds made small so that every size class meets every method in a short sweep: the string
// store of the AVX2 fill from 960 bytes, the non-temporal stores of the SSE2 fill above 1000,
// the string store of the pwz fill above 300, the non-temporal stores of the qor fill from 1024.
TEST_P(Fill, BothSidesOfEveryThreshold) {
  ScopedGlobals keep;
  __liboru_data_cache_size = 1024;
  __liboru_largest_cache_size = 1000;
  __liboru_set_loop_threshold = 300;
  __liboru_largest_cache_size_quoter = 1024;
  const size_t max_n = emulated() ? 1300 : 2300;
  std::vector<unsigned char> got(max_n + 64 + 2 * kMargin), want(got.size());
  for (int method : {0, 2}) {
    __liboru_mem_ops_method = method;
    for (size_t n = 0; n <= max_n; n += emulated() ? 7 : 1)
      for (size_t off : {0, 1, 16, 31, 32, 63}) {
        check(off, n, 0xC3, got, want);
        if (HasFatalFailure()) return;
      }
  }
}

// A first-level cache so small that the string-store threshold falls below the straight-line
// classes: the short and medium classes must still be the ones that store them.
TEST_P(Fill, StringStoreThresholdBelowTheShortClasses) {
  ScopedGlobals keep;
  __liboru_data_cache_size = 192;
  std::vector<unsigned char> got(600 + 64 + 2 * kMargin), want(got.size());
  for (size_t n = 0; n <= 600; n += emulated() ? 5 : 1)
    for (size_t off : {0, 1, 31}) {
      check(off, n, 0x3C, got, want);
      if (HasFatalFailure()) return;
    }
}

// With the thresholds this processor gave: multi-MiB fills take the string store and the
// non-temporal paths. Placed flush against the trailing trap.
TEST_P(Fill, LargeRegions) {
  const FillRoutine &r = GetParam();
  std::vector<size_t> sizes = {(1u << 20) + 3, (3u << 20) + 5, (40u << 20) + 1};
  if (emulated()) sizes = {300001};
  for (size_t n : sizes) {
    Guarded g(n + 64);
    unsigned char *dst = g.end() - n;
    memset(g.begin(), 0x5C, g.len);
    ASSERT_EQ(r.fn(dst, 0x77, n), dst);
    const unsigned char v = r.zero ? 0 : 0x77;
    for (unsigned char *p = g.begin(); p < dst; ++p) ASSERT_EQ(*p, 0x5C) << r.name << " before";
    size_t bad = 0;
    for (unsigned char *p = dst; p < g.end(); ++p) bad += *p != v;
    EXPECT_EQ(bad, 0u) << r.name << " n=" << n;
  }
}

// The SSE2 fill must not depend on which of its paths the method word chooses.
TEST(NewMemset, SameBytesWithEitherMethod) {
  ScopedGlobals keep;
  __liboru_largest_cache_size = 3000;
  std::vector<unsigned char> a(9000), b(9000);
  for (size_t n = 60; n < 8000; n += emulated() ? 97 : 13)
    for (size_t off : {0, 3, 8, 15}) {
      scribble(a.data(), a.size(), (unsigned)n);
      memcpy(b.data(), a.data(), a.size());
      __liboru_mem_ops_method = 0;
      __zyrel_new_memset(a.data() + off, 0x42, n);
      __liboru_mem_ops_method = 2;
      __zyrel_new_memset(b.data() + off, 0x42, n);
      ASSERT_EQ(memcmp(a.data(), b.data(), a.size()), 0) << "n=" << n << " off=" << off;
    }
}

// 257..511 bytes starting one byte past a 256-byte boundary: the four stores at each end and the
// aligned blocks between them leave no gap and touch nothing outside.
TEST(PwzMemset, StartOnePastBlockBoundary) {
  if (!runs(kAvx512Mask)) GTEST_SKIP() << "processor lacks AVX-512";
  alignas(256) static unsigned char buf[1024 + 256];
  for (size_t n = 257; n <= 511; ++n) {
    memset(buf, 0x11, sizeof buf);
    __zyrel_pwz_avx512_memset(buf + 257, 0xEE, n);
    for (size_t i = 0; i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], i >= 257 && i < 257 + n ? 0xEE : 0x11) << "n=" << n << " i=" << i;
  }
}

std::string routine_name(const ::testing::TestParamInfo<FillRoutine> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Routines, Fill, ::testing::ValuesIn(fill_routines()), routine_name);

} // namespace
