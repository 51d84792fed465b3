// The building blocks of the blocked path, each against its contract: the packed layout, the tile
// kernels' sums with every scalar passed by address, and the matrix-vector routines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "cpu/dispatch_registry.h"
#include "harness.h"

namespace {

using namespace mmtest;
using Packer = void (*)(uint64_t, uint64_t, const double *, uint64_t, double *);

// One row per packer. The four share a signature, so a swapped pair of sizes would still compile;
// the two flags tell the test how to order the arguments and where each packed element comes from
// in src.
struct PackerCase {
  const char *name;
  Packer fn;
  bool lanes_first;    // argument order (lanes, depth) for A, (depth, lanes) for B
  bool lane_is_column; // lane r, depth l at src + l + r·ld (else src + r + l·ld)
};
const PackerCase kPackers[] = {
    {"__zyrel_dgcopyan_kovax", __zyrel_dgcopyan_kovax, true, false},
    {"__zyrel_dgcopyat_kovax", __zyrel_dgcopyat_kovax, true, true},
    {"__zyrel_dgcopybn_qel", __zyrel_dgcopybn_qel, false, true},
    {"__zyrel_dgcopybt_qel", __zyrel_dgcopybt_qel, false, false},
};

TEST(MatmulPacking, StripsPaddingAndLeftovers) {
  for (const PackerCase &pc : kPackers)
    for (size_t lanes : {3u, 4u, 7u, 9u})
      for (size_t depth : {1u, 4u, 5u, 7u}) {
        // dp rounds the depth up to a multiple of four, and strips counts only full groups of four
        // lanes. With lanes = 7 and depth = 5, dp is 8 and there is one strip; the last three
        // lanes must not be packed.
        const size_t ld = 13, dp = (depth + 3) & ~size_t{3}, strips = lanes / 4;
        // 13 exceeds both the largest lane count, 9, and the largest depth, 7, so the source is
        // big enough in either orientation.
        std::vector<double> src(ld * 13);
        // Values start at 1 and are all different, so a misplaced element cannot pass for another
        // one, for the 0.0 padding or for the -1.0 filler.
        for (size_t x = 0; x < src.size(); ++x) src[x] = double(x + 1);
        // Larger than the biggest packed result, 2 strips of 8 by 4 doubles, so writes beyond the
        // strips show up as a changed -1.0.
        std::vector<double> buf(4 * 4 * 8 + 8, -1.0);
        if (pc.lanes_first)
          pc.fn(lanes, depth, src.data(), ld, buf.data());
        else
          pc.fn(depth, lanes, src.data(), ld, buf.data());
        for (size_t x = 0; x < buf.size(); ++x) {
          // Inverts the packed layout: strip, then depth, then lane within the strip. With dp = 8,
          // x = 37 gives s = 1, l = 1, r = 1, which is lane 5 at depth 1.
          const size_t s = x / (dp * 4), l = x % (dp * 4) / 4, r = x % 4;
          double want = -1.0;
          // Anything past the full strips keeps the filler. With lanes = 3 there are no strips at
          // all and the whole buffer must stay untouched.
          if (s < strips) {
            const size_t lane = s * 4 + r;
            want = l >= depth ? 0.0 : src[pc.lane_is_column ? l + lane * ld : lane + l * ld];
          }
          ASSERT_TRUE(same_bits(buf[x], want)) << pc.name << " lanes=" << lanes << " depth=" << depth << " at " << x;
        }
        // When the depth was rounded up, the last slot of the first strip is padding. The sign is
        // tested because -0.0 and 0.0 compare equal.
        if (strips > 0 && depth < dp) {
          EXPECT_FALSE(signbit(buf[dp * 4 - 1])) << "padding is +0.0";
        }
      }
}

// A packed panel of random values with zero padding.
std::vector<double> panel(Rng &r, size_t lanes, size_t depth, size_t dp) {
  // Expects lanes to be a multiple of four, as leftovers get no strip. The two extra doubles match
  // the "+ 2" in the callers' aligned buffers, into which the whole vector is copied. Slots from
  // depth up to dp keep their 0.0.
  std::vector<double> p(lanes / 4 * dp * 4 + 2, 0.0);
  for (size_t s = 0; s < lanes / 4; ++s)
    for (size_t l = 0; l < depth; ++l)
      for (size_t q = 0; q < 4; ++q) p[s * dp * 4 + l * 4 + q] = r.value();
  return p;
}

// Memory aligned to 128 bytes, or null if the allocation fails. The caller releases it with free.
double *aligned_doubles(size_t n) {
  void *p = nullptr;
  return posix_memalign(&p, 128, n * sizeof(double)) == 0 ? static_cast<double *>(p) : nullptr;
}

// Tile kernels: S from +0 over the panel depth in order; the rolled one stores it, the other adds
// it to C. Arguments that a kernel does not read are passed as null.
TEST(MatmulTileKernels, SumsInOrder) {
  Rng r{42};
  for (int accumulate = 0; accumulate < 2; ++accumulate) {
    // ldc exceeds rows by three and C has one column more than the tile, so each column's tail and
    // the whole last column act as a border that the kernel must leave alone.
    const uint64_t rows = 12, cols = 8, ldc = 15;
    const uint64_t depth = accumulate ? 112 : 20; // 20: a tail of 17 padded to 20
    const size_t real_depth = accumulate ? 112 : 17;
    double *ap = aligned_doubles(rows * depth + 2), *bp = aligned_doubles(cols * depth + 2);
    double *dup = aligned_doubles(8 * 112);
    const std::vector<double> A = panel(r, rows, real_depth, depth), B = panel(r, cols, real_depth, depth);
    std::copy(A.begin(), A.end(), ap);
    std::copy(B.begin(), B.end(), bp);
    std::vector<double> C(ldc * (cols + 1), -7.25);
    // Only the tile gets random values; the border keeps -7.25. C0 then records both for the
    // comparison.
    for (size_t j = 0; j < cols; ++j)
      for (size_t i = 0; i < rows; ++i) C[i + j * ldc] = r.value();
    const std::vector<double> C0 = C;
    // The adding kernel is given null where the other takes the depth, so its panels are built
    // with the fixed depth of 112.
    if (accumulate)
      __zyrel_dinner_kovax(&rows, &cols, nullptr, ap, bp, nullptr, C.data(), &ldc, dup);
    else
      __zyrel_dinnerz_roll_kovax(&rows, &cols, &depth, ap, bp, nullptr, C.data(), &ldc, dup, nullptr);
    for (size_t j = 0; j <= cols; ++j)
      for (size_t i = 0; i < ldc; ++i) {
        double want = C0[i + j * ldc];
        if (i < rows && j < cols) {
          double s = 0.0;
          // Runs over the padded depth, as the panels do. Row 6 is found in strip 1, lane 2, at
          // offset depth * 4 + l * 4 + 2.
          for (size_t l = 0; l < depth; ++l)
            s = s + A[i / 4 * depth * 4 + l * 4 + i % 4] * B[j / 4 * depth * 4 + l * 4 + j % 4];
          // The sum is completed from zero and added to C once. Starting the loop from C's old
          // value would round differently and fail the bitwise comparison.
          want = accumulate ? want + s : s;
        }
        ASSERT_TRUE(same_bits(C[i + j * ldc], want))
            << (accumulate ? "dinner" : "dinnerz") << " C(" << i << ", " << j << ")";
      }
    free(ap), free(bp), free(dup);
  }
}

// Every clone of the blocked path's tile pass that this processor can run: the same sums as the
// SSE2 kernels, bit for bit, stored or added, with row strips that do not pair up.
TEST(MatmulTileKernels, EveryTilePassClone) {
  using Pass =
      void (*)(uint64_t, uint64_t, uint64_t, const double *, const double *, double *, uint64_t, double *, int);
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  int ran = 0;
  for (const oru::dispatch::Row &cl : oru::dispatch::rows_of("__liboru_matmul_dtiles")) {
    if (!oru::dispatch::runs(cl, word0)) continue;
    ++ran;
    Rng r{11};
    for (int accumulate = 0; accumulate < 2; ++accumulate) {
      const uint64_t rows = 20, cols = 12, ldc = 23, depth = accumulate ? 112 : 24;
      double *ap = aligned_doubles(rows * depth + 2), *bp = aligned_doubles(cols * depth + 2);
      double *dup = aligned_doubles(8 * 112);
      const std::vector<double> A = panel(r, rows, depth - 1, depth), B = panel(r, cols, depth - 1, depth);
      std::copy(A.begin(), A.end(), ap);
      std::copy(B.begin(), B.end(), bp);
      std::vector<double> C(ldc * (cols + 1), -7.25);
      for (size_t j = 0; j < cols; ++j)
        for (size_t i = 0; i < rows; ++i) C[i + j * ldc] = r.value();
      const std::vector<double> C0 = C;
      oru::dispatch::routine<Pass>(cl)(rows, cols, depth, ap, bp, C.data(), ldc, dup, accumulate);
      for (size_t j = 0; j <= cols; ++j)
        for (size_t i = 0; i < ldc; ++i) {
          double want = C0[i + j * ldc];
          if (i < rows && j < cols) {
            double s = 0.0;
            for (size_t l = 0; l < depth; ++l)
              s = s + A[i / 4 * depth * 4 + l * 4 + i % 4] * B[j / 4 * depth * 4 + l * 4 + j % 4];
            want = accumulate ? want + s : s;
          }
          ASSERT_TRUE(same_bits(C[i + j * ldc], want)) << "clone " << cl.letter << " C(" << i << ", " << j << ")";
        }
      free(ap), free(bp), free(dup);
    }
  }
  EXPECT_GE(ran, 1);
}

// Every row pass this processor can run, from op(A) as stored to C, against the same per-element
// sums: row counts that end on a whole tile, a whole strip, half a strip, past one row block;
// column counts with and without a last 4-column strip; stored tail and added full block.
TEST(MatmulRowPasses, EveryCloneSumsInOrder) {
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  int ran = 0;
  for (const oru::dispatch::Row &row : oru::dispatch::rows_of("__liboru_matmul_drows")) {
    if (!oru::dispatch::runs(row, word0)) continue;
    using RowPass = void (*)(const double *, uint64_t, int, uint64_t, uint64_t, uint64_t, const double *, double *,
                             uint64_t, double *, double *, int);
    const RowPass fn = oru::dispatch::routine<RowPass>(row);
    ++ran;
    Rng r{uint64_t(row.letter)};
    double *apanel = aligned_doubles(260 * 112), *dup = aligned_doubles(8 * 112);
    for (int a_trans = 0; a_trans < 2; ++a_trans)
      for (int accumulate = 0; accumulate < 2; ++accumulate)
        for (uint64_t rows : {4u, 20u, 24u, 28u, 44u, 72u, 244u, 268u, 520u})
          for (uint64_t cols : {4u, 8u, 12u, 20u}) {
            const uint64_t depth = accumulate ? 112 : 17, dp = (depth + 3) & ~uint64_t{3};
            const uint64_t lda = (a_trans ? depth : rows) + 3, ldc = rows + 5;
            std::vector<double> A(lda * (a_trans ? rows : depth)), Bs(depth * cols);
            for (double &v : A) v = r.value();
            for (double &v : Bs) v = r.value();
            double *bp = aligned_doubles(cols * dp);
            __zyrel_dgcopybn_qel(depth, cols, Bs.data(), depth, bp);
            std::vector<double> C(ldc * cols);
            for (double &v : C) v = r.value();
            const std::vector<double> C0 = C;
            fn(A.data(), lda, a_trans, rows, cols, depth, bp, C.data(), ldc, apanel, dup, accumulate);
            for (size_t j = 0; j < cols; ++j)
              for (size_t i = 0; i < ldc; ++i) {
                double want = C0[i + j * ldc];
                if (i < rows) {
                  double s = 0.0;
                  for (size_t l = 0; l < depth; ++l)
                    s = s + (a_trans ? A[l + i * lda] : A[i + l * lda]) * Bs[l + j * depth];
                  want = accumulate ? want + s : s;
                }
                ASSERT_TRUE(same_bits(C[i + j * ldc], want))
                    << row.result << " a_trans=" << a_trans << " accumulate=" << accumulate << " rows=" << rows
                    << " cols=" << cols << " C(" << i << ", " << j << ")";
              }
            free(bp);
          }
    free(apanel), free(dup);
  }
  EXPECT_GE(ran, 1);
  if (oru::dispatch::select("__liboru_matmul_drows", word0)->letter != 'a')
    GTEST_SKIP() << "the AVX-512 row pass needs the AVX-512 level; only the generic one ran";
}

// The row block follows the second-level cache: a quarter of it for the packed A block, whole
// 24-row tiles, at least one tile and never more than the scratch block's A area holds.
TEST(MatmulRowPasses, RowBlockFromCacheSize) {
  const struct {
    uint64_t l2, rows;
  } cases[] = {{0, 24}, {64 << 10, 24}, {256 << 10, 72}, {512 << 10, 144}, {1 << 20, 240}, {32 << 20, 240}};
  for (const auto &c : cases)
    EXPECT_EQ(c.rows, oru::matmul::row_block_for(oru::matmul::kBlockingAvx512, c.l2)) << c.l2;
}

// Matrix-vector routines: y zeroed, then the documented order; nothing past y's extent written.
TEST(MatmulMatVec, OrderAndExtents) {
  Rng r{7};
  const size_t lda = 11;
  // Sized for the largest case: nine elements of x at stride 3 reach index 24, and nine columns of
  // A at stride lda fill it exactly.
  std::vector<double> A(lda * 9), x(3 * 9);
  for (double &v : A) v = r.value();
  for (double &v : x) v = r.value();
  for (int trans = 0; trans < 2; ++trans)
    for (size_t incx : {1u, 3u})
      for (size_t rows : {0u, 1u, 5u, 8u})
        for (size_t cols : {0u, 1u, 6u, 9u}) {
          // Twelve elements against an extent of at most nine, so at least three stay as a check
          // on writes past the end.
          std::vector<double> y(12, -7.25);
          // Exactly one of these four calls runs for each combination; the unit-stride routines
          // take no incx.
          if (!trans && incx == 1) MATMUL_v_nn_pst(A.data(), x.data(), y.data(), rows, cols, lda);
          if (!trans && incx != 1) MATMUL_v_nt_pst(A.data(), x.data(), y.data(), rows, cols, lda, incx);
          if (trans && incx == 1) MATMUL_v_tn_pst(A.data(), x.data(), y.data(), rows, cols, lda);
          if (trans && incx != 1) MATMUL_v_tt_pst(A.data(), x.data(), y.data(), rows, cols, lda, incx);
          const size_t ylen = trans ? cols : rows, xlen = trans ? rows : cols;
          for (size_t i = 0; i < y.size(); ++i) {
            double want = -7.25;
            if (i < ylen) {
              want = 0.0;
              // With xlen = 0 the loop adds nothing, so y must still be zeroed over its extent:
              // rows = 5 and cols = 0 without transposition expects five zeros.
              for (size_t l = 0; l < xlen; ++l) want = want + x[l * incx] * (trans ? A[l + i * lda] : A[i + l * lda]);
            }
            ASSERT_TRUE(same_bits(y[i], want))
                << "trans=" << trans << " incx=" << incx << " rows=" << rows << " cols=" << cols << " y[" << i << "]";
          }
        }
}

} // namespace
