// The data-dependence test: its cases, random range sets against a pairwise overlap model, and
// long sorted and reverse-sorted arrays on a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <random>
#include <vector>

#include "oru/oru.h"

namespace {

// A closed interval of addresses. The array goes to the library as it stands, so both fields must
// stay 64 bits wide and in this order.
struct Range {
  uint64_t first, last;
};

// Returns 1 when some ranges overlap and 0 when they are independent. The call sorts v in place by
// first, which is why it takes a non-const reference.
int indep(std::vector<Range> &v) { return __zyrel_rtdd_indep(v.data(), (uint32_t)v.size()); }

bool sorted_by_first(const std::vector<Range> &v) {
  return std::is_sorted(v.begin(), v.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
}

TEST(Rtdd, Cases) {
  struct {
    const char *what;
    std::vector<Range> ranges;
    int want;
  } cases[] = {
      {"none", {}, 0},
      {"one", {{5, 1}}, 0},
      {"adjacent", {{0x1000, 0x1FFF}, {0x2000, 0x2FFF}}, 0},
      {"touching", {{0x1000, 0x2000}, {0x2000, 0x2FFF}}, 1},
      {"contained", {{0x1000, 0x5000}, {0x2000, 0x2100}}, 1},
      {"descending, disjoint", {{0x5000, 0x5FFF}, {0x3000, 0x3FFF}, {0x1000, 0x1FFF}}, 0},
      {"descending, overlapping", {{0x5000, 0x5FFF}, {0x3000, 0x5000}, {0x1000, 0x1FFF}}, 1},
      {"top of the address space", {{~0ull - 15, ~0ull}, {0, 15}}, 0},
  };
  // The order is checked after the call on the same vector, so a case that reports an overlap must
  // still leave its ranges fully sorted.
  for (auto &c : cases) {
    EXPECT_EQ(indep(c.ranges), c.want) << c.what;
    EXPECT_TRUE(sorted_by_first(c.ranges)) << c.what;
  }
}

// Any two ranges share an address (last is inclusive), tried pair by pair.
int model(const std::vector<Range> &v) {
  // For "touching", the larger first is 0x2000 and the smaller last is 0x2000, so the pair shares
  // one address and the result is 1.
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j)
      if (std::max(v[i].first, v[j].first) <= std::min(v[i].last, v[j].last)) return 1;
  return 0;
}

TEST(Rtdd, RandomAgainstModel) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = rng() % 12;
    std::vector<Range> v(n);
    // Spans of 64 to 4159 with up to 11 short ranges give a mix of overlapping and disjoint sets.
    const uint64_t span = 64 + rng() % 4096;
    for (auto &r : v) {
      r.first = rng() % span;
      r.last = r.first + rng() % 24; // ranges well-formed as compiled code makes them
    }
    // Taken before the call because indep reorders v, and the two arguments of the comparison may
    // be evaluated in either order.
    std::vector<Range> copy = v;
    // Multisets keep duplicates, so losing one of two equal ranges would show.
    std::multiset<std::pair<uint64_t, uint64_t>> before, after;
    for (auto &r : v) before.insert({r.first, r.last});
    ASSERT_EQ(indep(v), model(copy)) << "round " << round;
    ASSERT_TRUE(sorted_by_first(v));
    for (auto &r : v) after.insert({r.first, r.last});
    ASSERT_EQ(before, after) << "the ranges must only be reordered";
  }
}

void *long_arrays(void *) {
  constexpr size_t n = 100000;
  std::vector<Range> up(n), down(n), same(n);
  for (size_t i = 0; i < n; ++i) {
    // Neighbours are adjacent but never overlap: 0..15, then 16..31. Only the array of equal
    // ranges should yield 1.
    up[i] = {i * 16, i * 16 + 15};
    down[i] = {(n - i) * 16, (n - i) * 16 + 15};
    same[i] = {0x1000, 0x1000};
  }
  // Allocated on the heap because the result must outlive the thread; the test frees it after the
  // join.
  int *res = new int[3]{indep(up), indep(down), indep(same)};
  // gtest is left to the main thread: -1 makes its check of res[0] against 0 fail.
  if (!sorted_by_first(up) || !sorted_by_first(down)) res[0] = -1;
  return res;
}

TEST(Rtdd, LongArraysOnASmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB over 100000 elements is under 3 bytes each, so recursion as deep as the array is long
  // would overflow the stack.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, long_arrays, nullptr), 0);
  void *out;
  pthread_join(t, &out);
  int *res = static_cast<int *>(out);
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(res[1], 0);
  EXPECT_EQ(res[2], 1);
  delete[] res;
}

} // namespace
