// The generic clones and the general kernels, bit for bit against the summation-order model.
#include <gtest/gtest.h>
#include <unistd.h>

#include "alloc_watch.h"
#include "cpu/dispatch_registry.h"
#include "harness.h"
#include "support/guard_pages.h"

namespace {

using namespace mmtest;

// Block edges of 128 rows and inner values, the four-way steps and their leftovers, the four-row
// groups of t_t and the empty extents; from 32 or 96 columns on, the wide clones' packed blocks of A
// (two row blocks, depth blocks of 128 with leftovers, and of 64 where a refused buffer leaves the
// 512-bit complex kernels unpacked; t_t's sums buffered for 512 columns at a time; a transposed B
// 64 elements apart copied for 128 columns at a time).
const Shape kShapes[] = {
    {0, 5, 5},     {5, 0, 5},    {5, 5, 0},   {1, 1, 1},   {3, 4, 3},   {4, 2, 4},      {7, 3, 5},     {1, 2, 7},
    {2, 3, 7},     {3, 2, 7},    {5, 3, 7},   {9, 5, 130}, {6, 3, 129}, {127, 2, 9},    {129, 3, 6},   {200, 3, 131},
    {37, 41, 121}, {13, 2, 257}, {2, 1, 128}, {4, 0, 0},   {5, 2, 1},   {200, 33, 131}, {131, 96, 69},
    {6, 515, 130}, {9, 190, 130},
};

template <class T> void generic_matches_model() {
  int seed = 1;
  for (const Entry &e : TypeInfo<T>::entries)
    for (const Shape &s : kShapes) {
      Problem<T> p(s, e.cs, seed++);
      p.call_mkn(e.generic);
      const auto o = p.ops();
      EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::generic_element(o, s.m, s.k, i, j); }))
          << e.name << ".A";
    }
}

// The general kernel accumulates into whatever C holds: the exported SSE2 kernel and every clone
// of the wider ones behind the generic clones that this processor can run, all in the same order;
// with refuse_buffers, every allocation is refused and the wide clones work unpacked.
template <class T> void general_accumulates(bool refuse_buffers = false) {
  using Wide = void (*)(const void *, const void *, void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                        uint64_t, int);
  const auto clones = oru::dispatch::rows_of("__liboru_matmul_general");
  ASSERT_FALSE(clones.empty());
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  // variant −1: the exported kernel; 0 on: the clones.
  for (int variant = -1; variant < int(clones.size()); ++variant) {
    if (variant >= 0 && !oru::dispatch::runs(clones[variant], word0)) continue;
    int seed = 100;
    bool asked = false; // for a buffer, by some call of a wide clone
    for (int ci = 0; ci < 4; ++ci) {
      const Entry &e = TypeInfo<T>::entries[ci];
      for (const Shape &s : kShapes) {
        Problem<T> p(s, e.cs, seed++);
        Rng r{uint64_t(seed)};
        for (size_t j = 0; j < s.n; ++j)
          for (size_t i = 0; i < s.m; ++i) fill(r, p.c(i, j));
        const Problem<T> before = p;
        if (variant < 0)
          p.call_mnk(e.general);
        else {
          const BufferRefusal refusal(refuse_buffers);
          oru::dispatch::routine<Wide>(clones[variant])(p.A.data(), p.B.data(), p.C.data(), s.m, s.n, s.k, p.lda,
                                                        p.ldb, p.ldc, TypeInfo<T>::first_case + ci);
          asked |= g_last_scratch_size != 0;
        }
        const auto o = before.ops();
        EXPECT_EQ("", p.check([&](size_t i, size_t j) {
          return mmref::general_step(o, before.C[i + j * before.ldc], i, j, 0, s.k, i < (s.m & ~size_t{3}));
        })) << e.name
            << (variant < 0 ? std::string("_pst_General") : std::string(" wide clone ") + clones[variant].letter);
      }
    }
    // The wide clones (every one but the SSE2 .A) pack op(A) into a buffer of their own.
    if (refuse_buffers && variant >= 0 && clones[variant].letter != 'A')
      EXPECT_TRUE(asked) << "wide clone " << clones[variant].letter;
  }
}

// With A all −0 and B positive every real product is −0, and the sign of a result is decided
// only by where its sum starts: the generic clone from its zeroed C (+0), the general kernel from
// C itself, except that t_t adds a sum started at +0. Random operands cannot tell these apart.
template <class T> void negative_zero_products() {
  int seed = 300;
  for (const Entry &e : TypeInfo<T>::entries)
    for (const Shape &s : {Shape{5, 3, 7}, Shape{6, 2, 129}, Shape{3, 2, 5}, Shape{5, 2, 0}, Shape{3, 2, 0}}) {
      Problem<T> p(s, e.cs, seed++);
      p.negative_zero_products();
      Problem<T> g = p;
      const auto o = p.ops();
      p.call_mkn(e.generic);
      EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::generic_element(o, s.m, s.k, i, j); }))
          << e.name << ".A";
      if constexpr (std::is_floating_point_v<T>) {
        for (size_t j = 0; j < s.n; ++j)
          for (size_t i = 0; i < s.m; ++i) ASSERT_FALSE(signbit(p.c(i, j))) << e.name << ".A " << show(s);
      }

      for (size_t j = 0; j < s.n; ++j)
        for (size_t i = 0; i < s.m; ++i) g.c(i, j) = negative_zero_of(T{});
      g.call_mnk(e.general);
      EXPECT_EQ("", g.check([&](size_t i, size_t j) {
        return mmref::general_step(o, negative_zero_of(T{}), i, j, 0, s.k, i < (s.m & ~size_t{3}));
      })) << e.name
          << "_pst_General";
    }
}

// Rows 128 .. 199 come out of a 200-row call exactly as out of a call on those rows alone.
template <class T> void row_blocks_independent() {
  for (const Entry &e : TypeInfo<T>::entries) {
    Problem<T> whole({200, 3, 131}, e.cs, 7);
    whole.call_mkn(e.generic);
    Problem<T> part = whole;
    std::fill(part.C.begin(), part.C.end(), sentinel_of(T{}));
    const size_t off = mmref::a_trans(e.cs) ? 128 * whole.lda : 128;
    e.generic(whole.A.data() + off, whole.B.data(), part.C.data(), 72, 131, 3, whole.lda, whole.ldb, whole.ldc);
    for (size_t j = 0; j < 3; ++j)
      for (size_t i = 0; i < 72; ++i)
        ASSERT_TRUE(same_bits(part.c(i, j), whole.c(128 + i, j))) << e.name << " row " << 128 + i;
  }
}

TEST(MatmulGeneric, R4MatchesModel) { generic_matches_model<float>(); }
TEST(MatmulGeneric, R8MatchesModel) { generic_matches_model<double>(); }
TEST(MatmulGeneric, C4MatchesModel) { generic_matches_model<Cx<float>>(); }
TEST(MatmulGeneric, C8MatchesModel) { generic_matches_model<Cx<double>>(); }
TEST(MatmulGeneral, R4Accumulates) { general_accumulates<float>(); }
TEST(MatmulGeneral, R8Accumulates) { general_accumulates<double>(); }
TEST(MatmulGeneral, C4Accumulates) { general_accumulates<Cx<float>>(); }
TEST(MatmulGeneral, C8Accumulates) { general_accumulates<Cx<double>>(); }
TEST(MatmulGeneral, WideClonesWithoutBuffers) {
  general_accumulates<float>(true);
  general_accumulates<double>(true);
  general_accumulates<Cx<float>>(true);
  general_accumulates<Cx<double>>(true);
}
TEST(MatmulGeneric, NegativeZeroProducts) {
  negative_zero_products<float>();
  negative_zero_products<double>();
  negative_zero_products<Cx<float>>();
  negative_zero_products<Cx<double>>();
}
TEST(MatmulGeneric, RowBlocksAreIndependent) {
  row_blocks_independent<float>();
  row_blocks_independent<double>();
  row_blocks_independent<Cx<float>>();
  row_blocks_independent<Cx<double>>();
}

// Complex operands are transposed, never conjugated: i·i = −1 in every case.
TEST(MatmulGeneric, ComplexTransposeDoesNotConjugate) {
  const Cx<double> i8{0, 1};
  const Cx<float> i4{0, 1};
  for (int t = 0; t < 4; ++t) {
    Cx<double> c8{5, 5};
    Cx<float> c4{5, 5};
    TypeInfo<Cx<double>>::entries[t].entry(&i8, &i8, &c8, 1, 1, 1, 1, 1, 1);
    TypeInfo<Cx<float>>::entries[t].entry(&i4, &i4, &c4, 1, 1, 1, 1, 1, 1);
    EXPECT_TRUE(c8.re == -1 && c8.im == 0 && !signbit(c8.im)) << TypeInfo<Cx<double>>::entries[t].name;
    EXPECT_TRUE(c4.re == -1 && c4.im == 0 && !signbit(c4.im)) << TypeInfo<Cx<float>>::entries[t].name;
  }
}

// With an empty extent the operands are not read: they lie on an inaccessible page.
TEST(MatmulGeneric, EmptyExtentsReadNoOperand) {
  const oru::test::GuardPages g;
  void *none = g.trap();
  const Shape shapes[] = {{0, 5, 5}, {5, 0, 5}, {5, 5, 0}, {40, 40, 0}, {0, 40, 40}, {40, 0, 40}};
  auto run = [&](const Entry &e, auto zero) {
    using T = decltype(zero);
    for (const Shape &s : shapes) {
      const size_t ldc = s.m + 3;
      std::vector<T> C(ldc * (s.n + 1), sentinel_of(T{}));
      e.entry(none, none, C.data(), s.m, s.k, s.n, 4, 4, ldc);
      for (size_t j = 0; j <= s.n; ++j)
        for (size_t i = 0; i < ldc; ++i) {
          const bool inside = i < s.m && j < s.n;
          const T want = inside ? zero : sentinel_of(T{});
          ASSERT_TRUE(same_bits(C[i + ldc * j], want)) << e.name << " " << show(s);
        }
    }
  };
  for (const Entry &e : TypeInfo<float>::entries) run(e, 0.0f);
  for (const Entry &e : TypeInfo<double>::entries) run(e, 0.0);
  for (const Entry &e : TypeInfo<Cx<float>>::entries) run(e, Cx<float>{0, 0});
  for (const Entry &e : TypeInfo<Cx<double>>::entries) run(e, Cx<double>{0, 0});
}

} // namespace
