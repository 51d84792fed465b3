// The final combine's AVX-512 clone: 512-bit lanes (the lane contract of reduction_lanes.h), the
// array's end under a mask.
#include <immintrin.h>

#include "omp/reduction_lanes.h"

namespace {

// As in the AVX2 clone, the arithmetic is written as instructions (destination first). There is
// no 512-bit add-subtract: the complex product subtracts in the even lanes and adds in the odd
// ones under masks, so no lane performs an operation its element's formula does not have.
template <class R> struct Avx512Lanes;
// The "v" constraint admits the upper sixteen vector registers too, which "x" would exclude. The
// result is %0 and d is the first source, so max and min return s when either input is NaN or both
// are zeros.
#define ORU_AVX512_OP(name, insn)                                                                                      \
  static V name(V d, V s) {                                                                                            \
    V r;                                                                                                               \
    __asm__(insn " %2, %1, %0" : "=v"(r) : "v"(d), "v"(s));                                                            \
    return r;                                                                                                          \
  }
// below(5) is 0x1F; lane_loop keeps n under L, so the shift stays in range. Lanes outside the mask
// are neither read from memory nor written. In cmul the add must come first: it zeroes the even
// lanes, then the subtract fills them and keeps the odd ones, which is why r is "+v" there. With p
// = (3, 4) and q = (8, 6), r goes from (0, 10) to (-5, 10). "Yk" leaves out k0, which cannot serve
// as a write mask, and the %{ and %} escapes keep the braces from being read as dialect
// alternatives.
#define ORU_AVX512_LANES(R_, V_, M_, sfx, evens, dup_re, dup_im, swap)                                                 \
  template <> struct Avx512Lanes<R_> {                                                                                 \
    using R = R_;                                                                                                      \
    using V = V_;                                                                                                      \
    static constexpr uint64_t L = sizeof(V) / sizeof(R);                                                               \
    static M_ below(uint64_t n) { return M_((1u << n) - 1); }                                                          \
    static V load(const R *p) { return _mm512_loadu_##sfx(p); }                                                        \
    static void store(R *p, V v) { _mm512_storeu_##sfx(p, v); }                                                        \
    static V load_part(const R *p, uint64_t n) { return _mm512_maskz_loadu_##sfx(below(n), p); }                       \
    static void store_part(R *p, V v, uint64_t n) { _mm512_mask_storeu_##sfx(p, below(n), v); }                        \
    static V zero() { return _mm512_setzero_##sfx(); }                                                                 \
    ORU_AVX512_OP(add, "vadd" #sfx)                                                                                    \
    ORU_AVX512_OP(sub, "vsub" #sfx)                                                                                    \
    ORU_AVX512_OP(mul, "vmul" #sfx)                                                                                    \
    ORU_AVX512_OP(max, "vmax" #sfx)                                                                                    \
    ORU_AVX512_OP(min, "vmin" #sfx)                                                                                    \
    static V one_if_eq(V a, V b) { return _mm512_maskz_mov_##sfx(_mm512_cmp_##sfx##_mask(a, b, _CMP_EQ_OQ), ones()); } \
    static V one_if_neq(V a, V b) {                                                                                    \
      return _mm512_maskz_mov_##sfx(_mm512_cmp_##sfx##_mask(a, b, _CMP_NEQ_UQ), ones());                               \
    }                                                                                                                  \
    static V ones() { return _mm512_set1_##sfx(1); }                                                                   \
    static V bit_and(V a, V b) { return _mm512_and_##sfx(a, b); }                                                      \
    static V bit_or(V a, V b) { return _mm512_or_##sfx(a, b); }                                                        \
    static V cmul(V d, V s) {                                                                                          \
      const V p = mul(dup_re, s), q = mul(dup_im, swap);                                                               \
      const M_ even = M_(evens), odd = M_(~evens);                                                                     \
      V r;                                                                                                             \
      __asm__("vadd" #sfx " %2, %1, %0%{%3%}%{z%}" : "=&v"(r) : "v"(p), "v"(q), "Yk"(odd));                            \
      __asm__("vsub" #sfx " %2, %1, %0%{%3%}" : "+v"(r) : "v"(p), "v"(q), "Yk"(even));                                 \
      return r;                                                                                                        \
    }                                                                                                                  \
  };
// (The zero-masking forms with every lane selected: the plain ones trip the compiler's
// uninitialised-value warning inside its own header.)
ORU_AVX512_LANES(float, __m512, __mmask16, ps, 0x5555, _mm512_maskz_moveldup_ps(0xFFFF, d),
                 _mm512_maskz_movehdup_ps(0xFFFF, d), _mm512_maskz_permute_ps(0xFFFF, s, 0xB1))
ORU_AVX512_LANES(double, __m512d, __mmask8, pd, 0x55, _mm512_maskz_movedup_pd(0xFF, d),
                 _mm512_maskz_permute_pd(0xFF, d, 0xFF), _mm512_maskz_permute_pd(0xFF, s, 0x55))
#undef ORU_AVX512_LANES
#undef ORU_AVX512_OP

} // namespace

// Thirteen doubles with dst 48 bytes past a 64-byte boundary run as a leading part of 2 (mask
// 0x3), one whole vector of 8 and a final part of 3 (mask 0x7). If dst is not on a 16-byte
// boundary there is no leading part, and the whole vectors go through unaligned loads and stores.
// A count of 0 changes nothing, since a leading part is then cut to zero lanes.
void reduction_final_a(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count) {
  // Only real and complex rows use Avx512Lanes; integer rows run int_loop, whose width comes from
  // how this unit is built. The table is indexed by type row and op - 1, so kCxFloat with kMul is
  // row 11, column 1, and reaches cmul. A null entry, such as kBitAnd on doubles, a stride other
  // than 1 or an invalid code passes the arguments unchanged to reduction_final_A.
  Wide<Avx512Lanes>::final(dst, src, op, type, stride, count);
}
