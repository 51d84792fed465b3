// The row pass of the blocked double-precision path in 512-bit arithmetic, for processors with
// the AVX-512 level. Same contract as the SSE2 tile kernels: per element S := +0, then
// S := S + a(l)·b(l) for each depth l in increasing order with a separate multiply and add, and
// C := S or C := C + S. Only the shapes change:
//   - A is repacked here in strips of 8 rows (depth l's eight values at l·8 .. l·8+7), zero-padded
//     in depth to the B panel's padded depth and in rows to a whole strip;
//   - tiles of 24 rows (three strips) by 8 columns, 24 accumulators, one broadcast of B per column
//     straight from the packed 4-column strips; tiles at the edges are narrower (fewer strips, a
//     half strip masked, 4 columns), never different in their arithmetic;
//   - row blocks sized from the second-level cache (kBlockingAvx512).
#include <immintrin.h>

#include "matmul/matmul.h"
#include "mem/fast_mem_ops.h"

namespace {

namespace mm = oru::matmul;
constexpr uint64_t kA = 8; // rows per packed A strip

// Rows i0 .. i0 + h − 1 of op(A) over depth values, in strips of 8, padded with +0.0.
void pack_a(const double *a, uint64_t lda, bool trans, uint64_t h, uint64_t depth, uint64_t dp, double *buf) {
  const uint64_t strips = (h + kA - 1) / kA;
  for (uint64_t s = 0; s < strips; ++s) {
    double *out = buf + s * dp * kA;
    const uint64_t r0 = s * kA, nr = h - r0 < kA ? h - r0 : kA;
    if (!trans && nr == kA) {
      for (uint64_t l = 0; l < depth; ++l) _mm512_store_pd(out + l * kA, _mm512_loadu_pd(a + r0 + l * lda));
    } else {
      for (uint64_t l = 0; l < depth; ++l)
        for (uint64_t r = 0; r < kA; ++r)
          out[l * kA + r] = r < nr ? (trans ? a[l + (r0 + r) * lda] : a[r0 + r + l * lda]) : 0.0;
    }
    for (uint64_t l = depth; l < dp; ++l) _mm512_store_pd(out + l * kA, _mm512_setzero_pd());
  }
}

// Strips x 8 rows by Cols columns; the last strip's rows beyond `last` rows are not written.
template <int Strips, int Cols, bool Accumulate>
__attribute__((always_inline)) inline void tile(const double *as, uint64_t astride, const double *b0, const double *b1,
                                                uint64_t dp, double *ct, uint64_t ldc, __mmask8 last) {
  __m512d acc[Strips][Cols];
#pragma GCC unroll 3
  for (int s = 0; s < Strips; ++s)
#pragma GCC unroll 8
    for (int q = 0; q < Cols; ++q) acc[s][q] = _mm512_setzero_pd();
  for (uint64_t l = 0; l < dp; ++l) {
    __m512d av[Strips];
#pragma GCC unroll 3
    for (int s = 0; s < Strips; ++s) av[s] = _mm512_load_pd(as + s * astride + l * kA);
#pragma GCC unroll 8
    for (int q = 0; q < Cols; ++q) {
      const __m512d bv = _mm512_set1_pd(q < 4 ? b0[l * 4 + q] : b1[l * 4 + q - 4]);
#pragma GCC unroll 3
      for (int s = 0; s < Strips; ++s) acc[s][q] = _mm512_add_pd(acc[s][q], _mm512_mul_pd(av[s], bv));
    }
  }
#pragma GCC unroll 3
  for (int s = 0; s < Strips; ++s)
#pragma GCC unroll 8
    for (int q = 0; q < Cols; ++q) {
      double *p = ct + s * kA + q * ldc;
      const __mmask8 mk = s == Strips - 1 ? last : __mmask8(0xFF);
      if constexpr (Accumulate)
        _mm512_mask_storeu_pd(p, mk, _mm512_add_pd(_mm512_maskz_loadu_pd(mk, p), acc[s][q]));
      else
        _mm512_mask_storeu_pd(p, mk, acc[s][q]);
    }
}

template <int Cols, bool Accumulate>
void column_strip(const double *apanel, uint64_t h, uint64_t dp, const double *b0, const double *b1, double *cs,
                  uint64_t ldc) {
  const uint64_t strips = (h + kA - 1) / kA, astride = dp * kA;
  const __mmask8 last = h % kA == 0 ? 0xFF : 0x0F;
  uint64_t s = 0;
  for (; s + 3 < strips; s += 3)
    tile<3, Cols, Accumulate>(apanel + s * astride, astride, b0, b1, dp, cs + s * kA, ldc, 0xFF);
  const double *as = apanel + s * astride;
  double *ct = cs + s * kA;
  switch (strips - s) {
  case 3:
    tile<3, Cols, Accumulate>(as, astride, b0, b1, dp, ct, ldc, last);
    break;
  case 2:
    tile<2, Cols, Accumulate>(as, astride, b0, b1, dp, ct, ldc, last);
    break;
  case 1:
    tile<1, Cols, Accumulate>(as, astride, b0, b1, dp, ct, ldc, last);
    break;
  }
}

template <bool Accumulate>
void pass(const double *apanel, uint64_t h, uint64_t cols, uint64_t dp, const double *bpanel, double *c,
          uint64_t ldc) {
  const uint64_t bstrip = dp * 4;
  uint64_t j = 0;
  for (; j + 8 <= cols; j += 8) {
    const double *b0 = bpanel + j / 4 * bstrip;
    column_strip<8, Accumulate>(apanel, h, dp, b0, b0 + bstrip, c + j * ldc, ldc);
  }
  if (j < cols) {
    const double *b0 = bpanel + j / 4 * bstrip;
    column_strip<4, Accumulate>(apanel, h, dp, b0, b0, c + j * ldc, ldc);
  }
}

// The second-level cache as the library discovered it, else the largest cache it knows of.
uint64_t row_block() {
  const uint64_t l2 = uint64_t(__cacheSize(2)) * 1024;
  return mm::row_block_for(mm::kBlockingAvx512, l2 != 0 ? l2 : __liboru_largest_cache_size);
}

} // namespace

void oru_matmul_drows_a(ORU_MATMUL_DROWS_ARGS) {
  (void)dupb;
  const uint64_t dp = (depth + 3) & ~uint64_t{3}, rb = row_block();
  for (uint64_t i0 = 0; i0 < rows; i0 += rb) {
    const uint64_t h = rows - i0 < rb ? rows - i0 : rb;
    pack_a(a_trans ? a + i0 * lda : a + i0, lda, a_trans != 0, h, depth, dp, apanel);
    if (accumulate)
      pass<true>(apanel, h, cols, dp, bpanel, c + i0, ldc);
    else
      pass<false>(apanel, h, cols, dp, bpanel, c + i0, ldc);
  }
}
