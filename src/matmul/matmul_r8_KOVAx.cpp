// Blocked double-precision MATMUL: the four drivers and the two 4x4 tile kernels.
//
// Kernel contract. Both tile kernels take packed panels (packing.cpp): A in strips of four rows,
// B in strips of four columns, depth padded with zeros to a multiple of four. For each tile of
// 4 x 4 elements of C they form, for every element, S := +0 then S := S + a(l)·b(l) for each
// depth l in increasing order, in eight 128-bit accumulators (rows (0, 1) and (2, 3) of each of
// the four columns), with a separate multiply and add. __zyrel_dinnerz_roll_kovax stores S into C;
// __zyrel_dinner_kovax (depth always 112) stores C + S.
//
// Driver order, per element of the first m & ~3 rows and n & ~3 columns: C := S_tail, then
// C := C + S_0, C := C + S_1, ... over the full depth blocks of 112 in increasing order, where the
// tail is the last k mod 112 inner values (the last 112 when k is a multiple of 112). The leftover
// rows see the same split through the case's general kernel (zeroed, then the tail, then each
// block, each in the general kernel's own order); the leftover columns are one matrix-vector
// product each, a plain sequential sum over the whole depth.
#include <emmintrin.h>
#include <stdlib.h>

#include "matmul/matmul.h"
#include "matmul/matmul_cases.h"

namespace {

using oru::matmul::kDepthBlock;
using oru::matmul::Tr;

// ..K_LOOP_COPYB: the B strip with every value twice in a row, so that one 128-bit register
// holds one B value against two rows of A. SSE2 unpacks do the duplication.
inline void duplicate_strip(const double *bs, double *dup, size_t depth) {
  for (size_t l = 0; l < depth; l += 4) {
    _mm_prefetch(reinterpret_cast<const char *>(bs + l * 4) + 128, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(bs + l * 4) + 192, _MM_HINT_T0);
    for (size_t d = 0; d < 4; ++d) {
      const __m128d b01 = _mm_load_pd(bs + (l + d) * 4);
      const __m128d b23 = _mm_load_pd(bs + (l + d) * 4 + 2);
      double *o = dup + (l + d) * 8;
      _mm_store_pd(o + 0, _mm_unpacklo_pd(b01, b01));
      _mm_store_pd(o + 2, _mm_unpackhi_pd(b01, b01));
      _mm_store_pd(o + 4, _mm_unpacklo_pd(b23, b23));
      _mm_store_pd(o + 6, _mm_unpackhi_pd(b23, b23));
    }
  }
}

// The tile: column q's rows (0, 1) in cq01, rows (2, 3) in cq23.
struct Acc {
  __m128d c001, c023, c101, c123, c201, c223, c301, c323;
};

__attribute__((always_inline)) inline void step(Acc &t, const double *as, const double *dup, size_t l) {
  const __m128d a01 = _mm_load_pd(as + l * 4);
  const __m128d a23 = _mm_load_pd(as + l * 4 + 2);
  const double *d = dup + l * 8;
  __m128d b = _mm_load_pd(d);
  t.c001 = _mm_add_pd(t.c001, _mm_mul_pd(a01, b));
  t.c023 = _mm_add_pd(t.c023, _mm_mul_pd(a23, b));
  b = _mm_load_pd(d + 2);
  t.c101 = _mm_add_pd(t.c101, _mm_mul_pd(a01, b));
  t.c123 = _mm_add_pd(t.c123, _mm_mul_pd(a23, b));
  b = _mm_load_pd(d + 4);
  t.c201 = _mm_add_pd(t.c201, _mm_mul_pd(a01, b));
  t.c223 = _mm_add_pd(t.c223, _mm_mul_pd(a23, b));
  b = _mm_load_pd(d + 6);
  t.c301 = _mm_add_pd(t.c301, _mm_mul_pd(a01, b));
  t.c323 = _mm_add_pd(t.c323, _mm_mul_pd(a23, b));
}

template <bool Accumulate> __attribute__((always_inline)) inline void put(double *p, __m128d v) {
  if constexpr (Accumulate)
    _mm_storeu_pd(p, _mm_add_pd(_mm_loadu_pd(p), v));
  else
    _mm_storeu_pd(p, v);
}

// ..N_LOOP over column strips, ..M_LOOP over row strips. FixedDepth unrolls the 112 depth values
// in full; otherwise ..K_LOOP runs four depth values per iteration.
template <bool Accumulate, bool FixedDepth>
inline void tile_kernel(size_t rows, size_t cols, size_t depth, const double *apanel, const double *bpanel, double *c,
                        size_t ldc, double *dup) {
  const size_t dp = FixedDepth ? kDepthBlock : depth;
  for (size_t ns = 0; ns < cols / 4; ++ns) {
    duplicate_strip(bpanel + ns * dp * 4, dup, dp);
    double *cs = c + ns * 4 * ldc;
    for (size_t ms = 0; ms < rows / 4; ++ms) {
      const double *as = apanel + ms * dp * 4;
      double *ct = cs + ms * 4;
      Acc acc;
      acc.c001 = acc.c023 = acc.c101 = acc.c123 = _mm_setzero_pd();
      acc.c201 = acc.c223 = acc.c301 = acc.c323 = _mm_setzero_pd();
      _mm_prefetch(reinterpret_cast<const char *>(ct), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char *>(ct + ldc), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char *>(ct + 2 * ldc), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char *>(ct + 3 * ldc), _MM_HINT_NTA);
      // The duplicated strip is re-read for every row strip: keep its loads inside this loop
      // instead of letting them be hoisted (and spilled) across it.
      const double *d = dup;
      __asm__("" : "+r"(d));
      // Four depth values per iteration: unrolled further, the compiler runs out of the sixteen
      // vector registers and spills the tile.
      for (size_t l = 0; l < dp; l += 4) {
        _mm_prefetch(reinterpret_cast<const char *>(as + l * 4) + 128, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(as + l * 4) + 192, _MM_HINT_T0);
        step(acc, as, d, l);
        step(acc, as, d, l + 1);
        step(acc, as, d, l + 2);
        step(acc, as, d, l + 3);
      }
      put<Accumulate>(ct, acc.c001);
      put<Accumulate>(ct + 2, acc.c023);
      put<Accumulate>(ct + ldc, acc.c101);
      put<Accumulate>(ct + ldc + 2, acc.c123);
      put<Accumulate>(ct + 2 * ldc, acc.c201);
      put<Accumulate>(ct + 2 * ldc + 2, acc.c223);
      put<Accumulate>(ct + 3 * ldc, acc.c301);
      put<Accumulate>(ct + 3 * ldc + 2, acc.c323);
    }
  }
}

// The pieces of one case: B packer, leftover-row kernel, leftover-column routine.
template <Tr TA, Tr TB> struct Case {
  static const double *a_at(const double *a, size_t lda, size_t i, size_t l) {
    return TA == Tr::n ? a + i + l * lda : a + l + i * lda;
  }
  static const double *b_at(const double *b, size_t ldb, size_t l, size_t j) {
    return TB == Tr::n ? b + l + j * ldb : b + j + l * ldb;
  }
  static void pack_b(size_t depth, size_t cols, const double *b, size_t ldb, double *buf) {
    if constexpr (TB == Tr::n)
      __zyrel_dgcopybn_qel(depth, cols, b, ldb, buf);
    else
      __zyrel_dgcopybt_qel(depth, cols, b, ldb, buf);
  }
  static void general(const double *a, const double *b, double *c, size_t m, size_t n, size_t k, size_t lda, size_t ldb,
                      size_t ldc) {
    oru::matmul::general<oru::matmul::R8, TA, TB>(a, b, c, m, n, k, lda, ldb, ldc);
  }
  // C's column j over all m rows, overwritten.
  static void column(const double *a, const double *b, double *c, size_t m, size_t k, size_t j, size_t lda, size_t ldb,
                     size_t ldc) {
    if constexpr (TA == Tr::n && TB == Tr::n) MATMUL_v_nn_pst(a, b + j * ldb, c + j * ldc, m, k, lda);
    if constexpr (TA == Tr::t && TB == Tr::n) MATMUL_v_tn_pst(a, b + j * ldb, c + j * ldc, k, m, lda);
    if constexpr (TA == Tr::n && TB == Tr::t) MATMUL_v_nt_pst(a, b + j, c + j * ldc, m, k, lda, ldb);
    if constexpr (TA == Tr::t && TB == Tr::t) MATMUL_v_tt_pst(a, b + j, c + j * ldc, k, m, lda, ldb);
  }
};

alignas(16) constexpr double kZeros[2] = {0.0, 0.0};

// The blocked work on columns 0 .. n − 1 of a call the threshold admitted, in one scratch block
// made for min(n, 2000) columns.
template <Tr TA, Tr TB>
void blocked_columns(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t k, uint64_t lda,
                     uint64_t ldb, uint64_t ldc, void *base) {
  using K = Case<TA, TB>;
  namespace mm = oru::matmul;
  const uint64_t nb = n < mm::kColBlock ? n : mm::kColBlock;
  const uintptr_t p = reinterpret_cast<uintptr_t>(base);
  double *apanel = reinterpret_cast<double *>((p & ~uintptr_t{4095}) + 4096);
  double *bpanel = reinterpret_cast<double *>(((p + 0x3B000) & ~uintptr_t{4095}) + 4096);
  double *dup = reinterpret_cast<double *>(((p + nb * 896 + 0x3D000) & ~uintptr_t{127}) + 384);

  const uint64_t kt = k % kDepthBlock != 0 ? k % kDepthBlock : kDepthBlock;
  const uint64_t kmain = k - kt;
  const uint64_t mt = m & ~uint64_t{3}, nt = n & ~uint64_t{3};
  for (uint64_t j0 = 0; j0 < nt; j0 += nb) {
    const uint64_t w = (nt - j0 < nb ? nt : j0 + nb) - j0;
    double *cj = c + j0 * ldc;
    // Tail: stored, so C needs no zeroing here.
    K::pack_b(kt, w, K::b_at(b, ldb, kmain, j0), ldb, bpanel);
    __liboru_matmul_drows(K::a_at(a, lda, 0, kmain), lda, TA == Tr::t, mt, w, kt, bpanel, cj, ldc, apanel, dup, 0);
    if (m != mt) {
      _MATMUL_r8_n_n_pst_init(cj + mt, m - mt, w, ldc);
      K::general(K::a_at(a, lda, mt, kmain), K::b_at(b, ldb, kmain, j0), cj + mt, m - mt, w, kt, lda, ldb, ldc);
    }
    // Full depth blocks, added.
    for (uint64_t l0 = 0; l0 < kmain; l0 += kDepthBlock) {
      K::pack_b(kDepthBlock, w, K::b_at(b, ldb, l0, j0), ldb, bpanel);
      __liboru_matmul_drows(K::a_at(a, lda, 0, l0), lda, TA == Tr::t, mt, w, kDepthBlock, bpanel, cj, ldc, apanel, dup,
                            1);
      if (m != mt)
        K::general(K::a_at(a, lda, mt, l0), K::b_at(b, ldb, l0, j0), cj + mt, m - mt, w, kDepthBlock, lda, ldb, ldc);
    }
  }
  for (uint64_t j = nt; j < n; ++j) K::column(a, b, c, m, k, j, lda, ldb, ldc);
}

// Threads: each part is a range of columns starting at a multiple of four, so the tiled columns and
// the matrix-vector ones stay what they are for the whole call; each part has its own scratch.
struct BlockedJob {
  const double *a, *b;
  double *c;
  uint64_t m, n, k, lda, ldb, ldc;
  int parts;
  void *scratch[oru::matmul::kMaxThreads];
  uint64_t start(int p) const { return oru::matmul::part_start(n, 4, parts, p); }
};

template <Tr TA, Tr TB> void blocked_part(void *ctx, int p) {
  const BlockedJob &g = *static_cast<const BlockedJob *>(ctx);
  const uint64_t j0 = g.start(p), j1 = g.start(p + 1);
  if (j1 == j0) return;
  blocked_columns<TA, TB>(g.a, Case<TA, TB>::b_at(g.b, g.ldb, 0, j0), g.c + j0 * g.ldc, g.m, j1 - j0, g.k, g.lda,
                          g.ldb, g.ldc, g.scratch[p]);
}

// Every part's scratch block, or none (false).
bool allocate_parts(BlockedJob &g) {
  namespace mm = oru::matmul;
  bool ok = true;
  for (int p = 0; p < g.parts; ++p) {
    const uint64_t w = g.start(p + 1) - g.start(p);
    g.scratch[p] = nullptr;
    if (w != 0 && ok) ok = (g.scratch[p] = malloc(mm::scratch_bytes(w < mm::kColBlock ? w : mm::kColBlock))) != nullptr;
  }
  if (!ok)
    for (int p = 0; p < g.parts; ++p) free(g.scratch[p]);
  return ok;
}

template <Tr TA, Tr TB>
void blocked(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t k, uint64_t lda,
             uint64_t ldb, uint64_t ldc) {
  using K = Case<TA, TB>;
  namespace mm = oru::matmul;
  const bool admitted = m >= mm::kMinRows && k >= mm::kMinDepth && n >= mm::kMinCols;
  if (admitted) {
    BlockedJob g{a, b, c, m, n, k, lda, ldb, ldc, mm::parts_for(2 * m * n * k), {}};
    if (g.parts > 1 && allocate_parts(g)) {
      const bool ran = mm::run_parts(g.parts, blocked_part<TA, TB>, &g);
      for (int p = 0; p < g.parts; ++p) free(g.scratch[p]);
      if (ran) return;
    }
  }
  void *base = nullptr;
  const uint64_t nb = n < mm::kColBlock ? n : mm::kColBlock;
  if (admitted) base = malloc(mm::scratch_bytes(nb));
  if (base == nullptr) {
    // Small problem, or no scratch memory: the generic variant's work, which needs no buffer.
    _MATMUL_r8_n_n_pst_init(c, m, n, ldc);
    K::general(a, b, c, m, n, k, lda, ldb, ldc);
    return;
  }
  blocked_columns<TA, TB>(a, b, c, m, n, k, lda, ldb, ldc, base);
  free(base);
}

} // namespace

void __zyrel_dinner_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *, const double *apanel,
                          const double *bpanel, const uint64_t *, double *c, const uint64_t *ldc, double *dupb) {
  tile_kernel<true, true>(*rows, *cols, kDepthBlock, apanel, bpanel, c, *ldc, dupb);
}

void __zyrel_dinnerz_roll_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *depth, const double *apanel,
                                const double *bpanel, const uint64_t *, double *c, const uint64_t *ldc, double *dupb,
                                const void *) {
  tile_kernel<false, false>(*rows, *cols, *depth, apanel, bpanel, c, *ldc, dupb);
}

// The tile pass on any SSE2 processor: the two exported kernels, scalars passed by address.
void oru_matmul_dtiles_A(uint64_t rows, uint64_t cols, uint64_t depth, const double *apanel, const double *bpanel,
                         double *c, uint64_t ldc, double *dupb, int accumulate) {
  if (accumulate)
    __zyrel_dinner_kovax(&rows, &cols, &depth, apanel, bpanel, &depth, c, &ldc, dupb);
  else
    __zyrel_dinnerz_roll_kovax(&rows, &cols, &depth, apanel, bpanel, &kDepthBlock, c, &ldc, dupb, kZeros);
}

// The row pass on any SSE2 processor: row blocks of 260 packed with the exported packers, each
// multiplied by the tile pass (SSE2 or AVX arithmetic).
void oru_matmul_drows_A(ORU_MATMUL_DROWS_ARGS) {
  const uint64_t dp = (depth + 3) & ~uint64_t{3};
  for (uint64_t i0 = 0; i0 < rows; i0 += oru::matmul::kRowBlock) {
    const uint64_t h = (rows - i0 < oru::matmul::kRowBlock ? rows : i0 + oru::matmul::kRowBlock) - i0;
    if (a_trans)
      __zyrel_dgcopyat_kovax(h, depth, a + i0 * lda, lda, apanel);
    else
      __zyrel_dgcopyan_kovax(h, depth, a + i0, lda, apanel);
    __liboru_matmul_dtiles(h, cols, dp, apanel, bpanel, c + i0, ldc, dupb, accumulate);
  }
}

#define ORU_MM_DEFINE_KOVAX(t, cs)                                                                                     \
  void _MATMUL_##t##_##cs##_KOVAx(ORU_MATMUL_ARGS_MNK) {                                                               \
    blocked<ORU_MM_TA_##cs, ORU_MM_TB_##cs>(static_cast<const double *>(a), static_cast<const double *>(b),            \
                                            static_cast<double *>(c), m, n, k, lda, ldb, ldc);                         \
  }
ORU_MATMUL_R8_CASES(ORU_MM_DEFINE_KOVAX)
