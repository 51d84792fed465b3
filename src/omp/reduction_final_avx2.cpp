// The final combine's AVX2-level clone: 256-bit lanes (the lane contract of reduction_lanes.h).
#include <immintrin.h>

#include "omp/reduction_lanes.h"

namespace {

// Lane i is all ones when i < n, so n = 3 selects lanes 0 to 2. The unused float argument only
// picks this overload. lane_loop passes n below 8, so the narrowing to int loses nothing.
inline __m256i lanes_below(uint64_t n, float) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32((int)n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
// The masked loads and stores test the top bit of each lane, so the mask has to be built in 64-bit
// lanes to match doubles.
inline __m256i lanes_below(uint64_t n, double) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x((long long)n), _mm256_setr_epi64x(0, 1, 2, 3));
}

// The arithmetic is written as instructions so that the destination stays the first operand.
// The complex product is the generic formula lane by lane: even lanes re*re' - im*im', odd lanes
// re*im' + im*re', each product with the destination's part first.
template <class R> struct Avx2Lanes;
// In this operand order the last name is the result and %1, here d, is the first source. For vmax
// and vmin the order matters even with a single NaN: they return the second source, s, when either
// input is NaN or when both are zeros.
#define ORU_AVX2_OP(name, insn)                                                                                        \
  static V name(V d, V s) {                                                                                            \
    V r;                                                                                                               \
    __asm__(insn " %2, %1, %0" : "=x"(r) : "x"(d), "x"(s));                                                            \
    return r;                                                                                                          \
  }
// dup_re, dup_im and swap are expressions over cmul's own d and s. For d = 1+2i and s = 3+4i the
// products are (3, 4) and (8, 6), and addsub gives (-5, 10). Part stores must be masked: kEqv
// turns the zero padding into 1.0, and after a leading part the lanes beyond it are elements still
// to be combined. _CMP_NEQ_UQ is true for a NaN, so a NaN counts as nonzero in the logical
// operations, while _CMP_EQ_OQ makes it equal to nothing.
#define ORU_AVX2_LANES(R_, V_, sfx, dup_re, dup_im, swap)                                                              \
  template <> struct Avx2Lanes<R_> {                                                                                   \
    using R = R_;                                                                                                      \
    using V = V_;                                                                                                      \
    static constexpr uint64_t L = sizeof(V) / sizeof(R);                                                               \
    static V load(const R *p) { return _mm256_loadu_##sfx(p); }                                                        \
    static void store(R *p, V v) { _mm256_storeu_##sfx(p, v); }                                                        \
    static V load_part(const R *p, uint64_t n) { return _mm256_maskload_##sfx(p, lanes_below(n, R())); }               \
    static void store_part(R *p, V v, uint64_t n) { _mm256_maskstore_##sfx(p, lanes_below(n, R()), v); }               \
    static V zero() { return _mm256_setzero_##sfx(); }                                                                 \
    ORU_AVX2_OP(add, "vadd" #sfx)                                                                                      \
    ORU_AVX2_OP(sub, "vsub" #sfx)                                                                                      \
    ORU_AVX2_OP(mul, "vmul" #sfx)                                                                                      \
    ORU_AVX2_OP(max, "vmax" #sfx)                                                                                      \
    ORU_AVX2_OP(min, "vmin" #sfx)                                                                                      \
    ORU_AVX2_OP(addsub, "vaddsub" #sfx)                                                                                \
    static V one_if_eq(V a, V b) {                                                                                     \
      return _mm256_and_##sfx(_mm256_cmp_##sfx(a, b, _CMP_EQ_OQ), _mm256_set1_##sfx(1));                               \
    }                                                                                                                  \
    static V one_if_neq(V a, V b) {                                                                                    \
      return _mm256_and_##sfx(_mm256_cmp_##sfx(a, b, _CMP_NEQ_UQ), _mm256_set1_##sfx(1));                              \
    }                                                                                                                  \
    static V bit_and(V a, V b) { return _mm256_and_##sfx(a, b); }                                                      \
    static V bit_or(V a, V b) { return _mm256_or_##sfx(a, b); }                                                        \
    static V cmul(V d, V s) { return addsub(mul(dup_re, s), mul(dup_im, swap)); }                                      \
  };
// 0xB1 and 0x5 exchange the two lanes of each pair, and 0xF takes the upper lane of each pair
// twice. These shuffles stay within a pair, so a vector has to begin on a real part.
ORU_AVX2_LANES(float, __m256, ps, _mm256_moveldup_ps(d), _mm256_movehdup_ps(d), _mm256_permute_ps(s, 0xB1))
ORU_AVX2_LANES(double, __m256d, pd, _mm256_movedup_pd(d), _mm256_permute_pd(d, 0xF), _mm256_permute_pd(s, 0x5))
#undef ORU_AVX2_LANES
#undef ORU_AVX2_OP

} // namespace

// The integer loops declare both pointers __restrict, so dst and src must not overlap. count is in
// elements; complex types double it to count real lanes.
void reduction_final_V(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count) {
  // Five kCxFloat elements under kAdd become 10 floats. With dst 16 bytes past a 32-byte boundary
  // they run as a leading part of 4 and a final part of 6; with dst aligned, as one whole vector
  // and a part of 2.
  Wide<Avx2Lanes>::final(dst, src, op, type, stride, count);
}
