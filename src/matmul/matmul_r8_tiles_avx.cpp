// The tile pass of the blocked double-precision path in 256-bit AVX arithmetic, for processors
// with the AVX2 level. Same contract as the SSE2 tile kernels: per element S := +0, then
// S := S + a(l)·b(l) for each depth l in increasing order with a separate multiply and add, and
// C := S or C := C + S. Only the width changes: tiles of 8 rows (two packed A strips) by 4 columns
// in eight 256-bit accumulators, B broadcast straight from the packed panel.
#include <immintrin.h>

#include "matmul/matmul.h"

namespace {

template <int Strips, bool Accumulate>
__attribute__((always_inline)) inline void tile(const double *as, size_t strip_stride, const double *bs, size_t depth,
                                                double *ct, size_t ldc) {
  __m256d acc[Strips][4];
#pragma GCC unroll 2
  for (int s = 0; s < Strips; ++s)
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) acc[s][q] = _mm256_setzero_pd();
  for (size_t l = 0; l < depth; ++l) {
    __m256d a[Strips];
#pragma GCC unroll 2
    for (int s = 0; s < Strips; ++s) a[s] = _mm256_load_pd(as + s * strip_stride + l * 4);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const __m256d b = _mm256_broadcast_sd(bs + l * 4 + q);
#pragma GCC unroll 2
      for (int s = 0; s < Strips; ++s) acc[s][q] = _mm256_add_pd(acc[s][q], _mm256_mul_pd(a[s], b));
    }
  }
#pragma GCC unroll 2
  for (int s = 0; s < Strips; ++s)
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      double *p = ct + s * 4 + q * ldc;
      if constexpr (Accumulate)
        _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), acc[s][q]));
      else
        _mm256_storeu_pd(p, acc[s][q]);
    }
}

template <bool Accumulate>
void pass(size_t rows, size_t cols, size_t depth, const double *apanel, const double *bpanel, double *c, size_t ldc) {
  const size_t strip = depth * 4, row_strips = rows / 4;
  for (size_t ns = 0; ns < cols / 4; ++ns) {
    const double *bs = bpanel + ns * strip;
    double *cs = c + ns * 4 * ldc;
    size_t ms = 0;
    for (; ms + 2 <= row_strips; ms += 2) tile<2, Accumulate>(apanel + ms * strip, strip, bs, depth, cs + ms * 4, ldc);
    if (ms < row_strips) tile<1, Accumulate>(apanel + ms * strip, strip, bs, depth, cs + ms * 4, ldc);
  }
}

} // namespace

void oru_matmul_dtiles_V(uint64_t rows, uint64_t cols, uint64_t depth, const double *apanel, const double *bpanel,
                         double *c, uint64_t ldc, double *, int accumulate) {
  if (accumulate)
    pass<true>(rows, cols, depth, apanel, bpanel, c, ldc);
  else
    pass<false>(rows, cols, depth, apanel, bpanel, c, ldc);
}
