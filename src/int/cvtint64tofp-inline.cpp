// 64-bit integer to double and float for SSE2-only code, the value already in a vector register.
//
// The integer is split into two 32-bit halves converted exactly by one packed conversion; the
// halves read as signed are corrected by a table indexed with their sign bits (no branches), scaled
// by (1, 2^32) and summed with one scalar addition, the only rounding (MXCSR direction, inexact as
// the hardware raises it). The float forms round that sum once more to float, so they differ from
// a correctly rounded conversion where the double sum lands exactly on a float halfway point.
#include <emmintrin.h>
#include <stdint.h>

#include "oru_export.h"

extern "C" {
ORU_EXPORT double __cvti64todp_sse2(__m128i x);
ORU_EXPORT double __cvtu64todp_sse2(__m128i x);
ORU_EXPORT float __cvti64tosp_sse2(__m128i x);
ORU_EXPORT float __cvtu64tosp_sse2(__m128i x);

// Corrections indexed by the sign mask (bit 0: bit 31 of the integer, bit 1: bit 63).
// shift: for lane 0 only (signed forms keep the high half signed); shift_xmm: both lanes.
ORU_PRIVATE extern const double shift[4];
ORU_PRIVATE extern const double shift_xmm[8];
alignas(16) const double shift[4] = {0.0, 0x1p32, 0.0, 0x1p32};
alignas(16) const double shift_xmm[8] = {0.0, 0.0, 0x1p32, 0.0, 0.0, 0x1p32, 0x1p32, 0x1p32};
}

namespace {

alignas(16) const double scale[2] = {1.0, 0x1p32};

template <bool Unsigned> inline __m128d sum_halves(__m128i x) {
  __m128d halves = _mm_cvtepi32_pd(x);
  // Each half duplicated into a 64-bit lane puts its sign bit where movmskpd reads it.
  const int mask = _mm_movemask_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(x, x)));
  if constexpr (Unsigned)
    halves = _mm_add_pd(halves, _mm_load_pd(&shift_xmm[2 * mask]));
  else
    halves = _mm_add_sd(halves, _mm_load_sd(&shift[mask]));
  halves = _mm_mul_pd(halves, _mm_load_pd(scale));
  return _mm_add_sd(halves, _mm_unpackhi_pd(halves, halves));
}

// The second rounding of the float forms, in the register the sum is already in.
inline float to_float(__m128d sum) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_castpd_ps(sum), sum)); }

} // namespace

double __cvti64todp_sse2(__m128i x) { return _mm_cvtsd_f64(sum_halves<false>(x)); }
double __cvtu64todp_sse2(__m128i x) { return _mm_cvtsd_f64(sum_halves<true>(x)); }
float __cvti64tosp_sse2(__m128i x) { return to_float(sum_halves<false>(x)); }
float __cvtu64tosp_sse2(__m128i x) { return to_float(sum_halves<true>(x)); }
