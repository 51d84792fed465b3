// The blocked double-precision clones, bit for bit against the model of their summation order:
// the tail stored first, each full depth block added after, leftover rows through the general
// kernel and leftover columns as plain dot products.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "alloc_watch.h"
#include "harness.h"

namespace {

using namespace mmtest;

// Around the threshold (34 rows, 38 inner values and columns), the depth split at 112, the row
// blocks (260, or 240 and smaller from the cache size) and the column block of 2000, with leftover
// rows and columns and the edges of 4x4, 8x4 and 24x8 tiles.
const Shape kShapes[] = {
    {33, 40, 40},  {34, 37, 40},  {34, 38, 37},   {34, 38, 38},  {35, 39, 39},
    {36, 40, 112}, {37, 41, 121}, {40, 40, 113},  {38, 42, 224}, {41, 43, 225},
    {263, 41, 50}, {264, 40, 39}, {263, 38, 224}, {523, 39, 40}, {34, 38, 336}, {268, 44, 113},
};

TEST(MatmulBlocked, MatchesModel) {
  int seed = 1;
  for (const Entry &e : TypeInfo<double>::entries)
    for (const Shape &s : kShapes) {
      Problem<double> p(s, e.cs, seed++);
      p.call_mkn(e.blocked);
      const auto o = p.ops();
      EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::blocked_element(o, s.m, s.n, s.k, i, j); }))
          << e.name << ".J";
    }
}

// Two column blocks (2000 and 4 columns) and a last column through the matrix-vector routine.
TEST(MatmulBlocked, WideColumnBlocks) {
  for (const Entry &e : TypeInfo<double>::entries) {
    const Shape s{35, 2005, 40};
    Problem<double> p(s, e.cs, 99);
    p.call_mkn(e.blocked);
    const auto o = p.ops();
    EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::blocked_element(o, s.m, s.n, s.k, i, j); }))
        << e.name << ".J";
  }
}

// With A all −0 and B positive every product is −0: the tail's sums start at +0 and the leftover
// rows and columns are zeroed first, so every element comes out +0 (a sum started from its first
// product, or a C not zeroed, would give −0).
TEST(MatmulBlocked, NegativeZeroProductsGivePositiveZero) {
  int seed = 50;
  for (const Entry &e : TypeInfo<double>::entries)
    for (const Shape &s : {Shape{37, 41, 121}, Shape{263, 38, 112}, Shape{35, 39, 40}}) {
      Problem<double> p(s, e.cs, seed++);
      p.negative_zero_products();
      p.call_mkn(e.blocked);
      const auto o = p.ops();
      EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::blocked_element(o, s.m, s.n, s.k, i, j); }))
          << e.name << ".J";
      for (size_t j = 0; j < s.n; ++j)
        for (size_t i = 0; i < s.m; ++i) ASSERT_FALSE(signbit(p.c(i, j))) << e.name << ".J " << show(s);
    }
}

// Below the threshold the blocked clone is the generic clone, bit for bit.
TEST(MatmulBlocked, BelowThresholdIsGeneric) {
  for (const Entry &e : TypeInfo<double>::entries)
    for (const Shape &s : {Shape{33, 50, 50}, Shape{50, 37, 50}, Shape{50, 50, 37}}) {
      Problem<double> pj(s, e.cs, 5), pa(s, e.cs, 5);
      pj.call_mkn(e.blocked);
      pa.call_mkn(e.generic);
      EXPECT_EQ(0, memcmp(pj.C.data(), pa.C.data(), pj.C.size() * sizeof(double))) << e.name << " " << show(s);
    }
}

} // namespace

namespace {

// The scratch block: one request of nb·896 + 258816 bytes, freed before the call returns; when it
// cannot be had, the generic variant's result.
TEST(MatmulBlocked, ScratchBlockIsRequestedAndFreed) {
  for (const Shape &s : {Shape{40, 41, 50}, Shape{36, 2003, 40}}) {
    Problem<double> p(s, mmref::NN, 3);
    g_last_scratch_size = 0;
    p.call_mkn(TypeInfo<double>::entries[0].blocked);
    const size_t nb = s.n < 2000 ? s.n : 2000;
    EXPECT_EQ(nb * 896 + 258816, g_last_scratch_size.load()) << show(s);
    EXPECT_TRUE(g_scratch_freed.load()) << show(s);
  }
}

TEST(MatmulBlocked, FailedScratchGivesGenericResult) {
  for (const Entry &e : TypeInfo<double>::entries) {
    const Shape s{37, 41, 121};
    Problem<double> pj(s, e.cs, 8), pa(s, e.cs, 8);
    g_fail_scratch = true;
    pj.call_mkn(e.blocked);
    g_fail_scratch = false;
    pa.call_mkn(e.generic);
    EXPECT_EQ(0, memcmp(pj.C.data(), pa.C.data(), pj.C.size() * sizeof(double))) << e.name;
  }
}

} // namespace
