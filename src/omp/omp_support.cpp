// Array reduction helpers. Each (type, operation) pair is one tight loop, instantiated from one
// template and reached through two levels of tables (type, then operation), so the element loop
// never dispatches.
//
// Element types (codes): 1/2 u8/s8, 3/4 u16/s16, 5/6 u32/s32, 7/8 u64/s64, 9 float, 10 double,
// 13 binary128, 20 complex float, 21 complex double, 23 complex binary128.
// Operations: 1 +, 2 *, 3 -, 4 max, 5 min, 6 logical and, 7 logical or, 8 bitwise and, 9 or,
// 10 and 11 xor, 12 equivalence, 13 non-equivalence.
//
// Complex sources with a stride: element j of the source is read at src[j * stride] (both parts),
// for every operation; with stride 1 this is also the 2 x count scalar reading.
#include "omp/omp_support.h"

#include <emmintrin.h>
#include <float.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <type_traits>
#include <utility>

#include "omp/reduction_lanes.h"
#include "quad/complex.h"
#include "quad/kv32_compareq.h"
#include "quad/kv32_quad.h"

namespace {

using oru::quad::Bits;

struct Q128 {
  Bits v;
};
using CxQ = Cx<Q128>;

// ---- identities ----------------------------------------------------------------------------

template <class T> T identity(int op) {
  if constexpr (std::is_integral_v<T>) {
    switch (op) {
    case kMul:
    case kLogAnd:
    case kEqv:
      return T(1);
    case kMax:
      return std::numeric_limits<T>::min();
    case kMin:
      return std::numeric_limits<T>::max();
    case kBitAnd:
      return T(~T(0));
    default:
      return T(0);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
    case kMul:
    case kLogAnd:
    case kEqv:
      return T(1);
    case kMax:
      return -std::numeric_limits<T>::max();
    case kMin:
      return std::numeric_limits<T>::max();
    default:
      return T(0);
    }
  } else if constexpr (std::is_same_v<T, Q128>) {
    switch (op) {
    case kMul:
      return Q128{__liboru_quad_one};
    case kMax:
      return Q128{_maxnumq[1]};
    case kMin:
      return Q128{_maxnumq[0]};
    default:
      return Q128{Bits{0, 0}};
    }
  } else if constexpr (std::is_same_v<T, CxQ>) {
    return CxQ{identity<Q128>(op), Q128{Bits{0, 0}}};
  } else {
    using R = decltype(T::re);
    const R im = op == kMax ? -std::numeric_limits<R>::max() : op == kMin ? std::numeric_limits<R>::max() : R(0);
    return T{identity<R>(op), im};
  }
}

template <class T> void init_loop(void *dst, uint64_t count, int op) {
  const T id = identity<T>(op);
  if constexpr (sizeof(T) == 1) {
    memset(dst, (unsigned char)id, count);
  } else {
    T *d = (T *)dst;
    for (uint64_t j = 0; j < count; ++j) d[j] = id;
  }
}

// ---- combines --------------------------------------------------------------------------------

// One SSE instruction on register operands, the destination's value first. The compiler can
// neither widen it into lanes that hold no element nor fuse it with a neighbour, nor swap its
// operands (which would change the NaN that propagates), so each combine raises the flags of its
// own operations and no others.
#define ORU_SSE_OP(name, insn, T)                                                                                      \
  inline T name(T a, T b) {                                                                                            \
    __asm__(insn " %1, %0" : "+x"(a) : "x"(b));                                                                        \
    return a;                                                                                                          \
  }
#define ORU_SSE_OPS(T, ss)                                                                                             \
  ORU_SSE_OP(sse_add, "add" ss, T)                                                                                     \
  ORU_SSE_OP(sse_sub, "sub" ss, T)                                                                                     \
  ORU_SSE_OP(sse_mul, "mul" ss, T)                                                                                     \
  ORU_SSE_OP(sse_max, "max" ss, T)                                                                                     \
  ORU_SSE_OP(sse_min, "min" ss, T)
ORU_SSE_OPS(float, "ss")
ORU_SSE_OPS(double, "sd")
ORU_SSE_OPS(__m128, "ps")
ORU_SSE_OPS(__m128d, "pd")
#undef ORU_SSE_OPS
#undef ORU_SSE_OP

// The SSE scalar operations, with d as first operand: max/min give s unless d is strictly
// greater/smaller (so s on NaNs and on two zeros); the logical tests are quiet, a NaN is true.
template <int Op, class R> inline R combine_real(R d, R s) {
  if constexpr (Op == kAdd)
    return sse_add(d, s);
  else if constexpr (Op == kMul)
    return sse_mul(d, s);
  else if constexpr (Op == kSub)
    return sse_sub(d, s);
  else if constexpr (Op == kMax)
    return sse_max(d, s);
  else if constexpr (Op == kMin)
    return sse_min(d, s);
  else if constexpr (Op == kLogAnd)
    return (d != R(0) && s != R(0)) ? R(1) : R(0);
  else if constexpr (Op == kLogOr)
    return (d != R(0) || s != R(0)) ? R(1) : R(0);
  else if constexpr (Op == kEqv)
    return d == s ? R(1) : R(0);
  else
    return d != s ? R(1) : R(0);
}

// SSE2 lanes for the contiguous real loops (the lane contract of reduction_lanes.h).
template <class R> struct SseLanes;
#define ORU_SSE_LANES(R_, V_, sfx)                                                                                     \
  template <> struct SseLanes<R_> {                                                                                    \
    using R = R_;                                                                                                      \
    using V = V_;                                                                                                      \
    static constexpr uint64_t L = sizeof(V) / sizeof(R);                                                               \
    static V load(const R *p) { return _mm_loadu_##sfx(p); }                                                           \
    static void store(R *p, V v) { _mm_storeu_##sfx(p, v); }                                                           \
    static V load_part(const R *p, uint64_t n) {                                                                       \
      R b[L] = {};                                                                                                     \
      memcpy(b, p, n * sizeof(R));                                                                                     \
      return load(b);                                                                                                  \
    }                                                                                                                  \
    static void store_part(R *p, V v, uint64_t n) {                                                                    \
      R b[L];                                                                                                          \
      store(b, v);                                                                                                     \
      memcpy(p, b, n * sizeof(R));                                                                                     \
    }                                                                                                                  \
    static V zero() { return _mm_setzero_##sfx(); }                                                                    \
    static V add(V d, V s) { return sse_add(d, s); }                                                                   \
    static V sub(V d, V s) { return sse_sub(d, s); }                                                                   \
    static V mul(V d, V s) { return sse_mul(d, s); }                                                                   \
    static V max(V d, V s) { return sse_max(d, s); }                                                                   \
    static V min(V d, V s) { return sse_min(d, s); }                                                                   \
    static V one_if_eq(V a, V b) { return _mm_and_##sfx(_mm_cmpeq_##sfx(a, b), _mm_set1_##sfx(1)); }                   \
    static V one_if_neq(V a, V b) { return _mm_and_##sfx(_mm_cmpneq_##sfx(a, b), _mm_set1_##sfx(1)); }                 \
    static V bit_and(V a, V b) { return _mm_and_##sfx(a, b); }                                                         \
    static V bit_or(V a, V b) { return _mm_or_##sfx(a, b); }                                                           \
  };
ORU_SSE_LANES(float, __m128, ps)
ORU_SSE_LANES(double, __m128d, pd)
#undef ORU_SSE_LANES

// (a+bi)(c+di) = (ac - bd) + (ad + bc)i, each product with the destination's part first. Complex
// float takes the four products in one packed multiply.
inline void cmul(Cx<float> &d, Cx<float> s) {
  const __m128 p = sse_mul(_mm_set_ps(d.im, d.im, d.re, d.re), _mm_set_ps(s.re, s.im, s.im, s.re)); // ac ad bd bc
  float q[4];
  _mm_storeu_ps(q, p);
  d.re = sse_sub(q[0], q[2]);
  d.im = sse_add(q[1], q[3]);
}
inline void cmul(Cx<double> &d, Cx<double> s) {
  const double ac = sse_mul(d.re, s.re), ad = sse_mul(d.re, s.im);
  const double bd = sse_mul(d.im, s.im), bc = sse_mul(d.im, s.re);
  d.re = sse_sub(ac, bd);
  d.im = sse_add(ad, bc);
}

template <class T, int Op> inline void combine(T &d, const T &s) {
  if constexpr (std::is_integral_v<T>) {
    combine_int<T, Op>(d, s);
  } else if constexpr (std::is_floating_point_v<T>) {
    d = combine_real<Op>(d, s);
  } else if constexpr (std::is_same_v<T, Q128>) {
    if constexpr (Op == kAdd)
      __addq(&d.v, &d.v, &s.v);
    else if constexpr (Op == kMul)
      __mulq(&d.v, &d.v, &s.v);
    else if constexpr (Op == kSub)
      __subq(&d.v, &d.v, &s.v);
    else if constexpr (Op == kMax) {
      if (__leq(&d.v, &s.v) == 1) d = s;
    } else {
      if (__geq(&d.v, &s.v) == 1) d = s;
    }
  } else if constexpr (std::is_same_v<T, CxQ>) {
    if constexpr (Op == kMul)
      __cmulq(&d, &d.re.v, &d.im.v, &s.re.v, &s.im.v);
    else {
      combine<Q128, Op>(d.re, s.re);
      combine<Q128, Op>(d.im, s.im);
    }
  } else if constexpr (Op == kMul) {
    cmul(d, s);
  } else {
    d.re = combine_real<Op>(d.re, s.re);
    d.im = combine_real<Op>(d.im, s.im);
  }
}

// The contiguous source of a real type, or of the parts of a complex one (every op but the
// product), goes through the SSE2 lanes.
template <class T, int Op> void final_loop(void *dst, const void *src, int64_t stride, uint64_t count) {
  T *__restrict d = (T *)dst;
  const T *__restrict s = (const T *)src;
  if constexpr (std::is_floating_point_v<T>) {
    if (stride == 1) return real_lanes<SseLanes<T>, Op>(dst, src, count);
  } else if constexpr (std::is_same_v<T, Cx<float>> || std::is_same_v<T, Cx<double>>) {
    if (stride == 1 && Op != kMul) return real_lanes<SseLanes<decltype(T::re)>, Op>(dst, src, 2 * count);
  }
  if (stride == 1) {
    for (uint64_t j = 0; j < count; ++j) combine<T, Op>(d[j], s[j]);
  } else {
    for (uint64_t j = 0; j < count; ++j) combine<T, Op>(d[j], s[(int64_t)j * stride]);
  }
}

[[noreturn]] void bad_code(void *, const void *, int64_t, uint64_t) { abort(); }
void ignored(void *, const void *, int64_t, uint64_t) {}

using InitFn = void (*)(void *, uint64_t, int);

// One type's row: its init, and its final loop per op (absent ops abort, except for integers,
// whose out-of-table ops are ignored by the final combine).
struct TypeRow {
  InitFn init;
  unsigned allowed;
  FinalFn final_ops[kOps];
  FinalFn final_other; // op outside 1..13
};

template <class T, int Op> constexpr FinalFn op_entry() {
  return kAllowed<T> & op_bit(Op) ? &final_loop<T, Op> : &bad_code;
}

template <class T, int... I> constexpr TypeRow make_row(std::integer_sequence<int, I...>) {
  return TypeRow{&init_loop<T>, kAllowed<T>, {op_entry<T, I + 1>()...}, std::is_integral_v<T> ? &ignored : &bad_code};
}
template <class T> constexpr TypeRow row() { return make_row<T>(std::make_integer_sequence<int, kOps>{}); }

constexpr TypeRow kRows[] = {
    row<uint8_t>(), row<int8_t>(),    row<uint16_t>(),   row<int16_t>(), row<uint32_t>(),
    row<int32_t>(), row<uint64_t>(),  row<int64_t>(),    row<float>(),   row<double>(),
    row<Q128>(),    row<Cx<float>>(), row<Cx<double>>(), row<CxQ>(),
};

const TypeRow &row_of(int32_t type) {
  if (type < 0 || type >= kTypeCodes || kRowOfType[type] < 0) abort();
  return kRows[kRowOfType[type]];
}

} // namespace

extern "C" {

void __zyrel_reduction_init_array(void *dst, uint64_t count, int32_t op, int32_t type) {
  const TypeRow &r = row_of(type);
  if (op < 1 || op > kOps || !(r.allowed & op_bit(op))) abort();
  r.init(dst, count, op);
}

void reduction_final_A(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count) {
  const TypeRow &r = row_of(type);
  const FinalFn f = op >= 1 && op <= kOps ? r.final_ops[op - 1] : r.final_other;
  f(dst, src, stride, count);
}

void __zyrel_simd_reduction_final_array(void *dst, const void *src, uint64_t count, int32_t stride, int32_t strided,
                                        int32_t op, int32_t type) {
  reduction_final_strided(dst, src, op, type, strided ? (int64_t)stride : 1, count);
}

} // extern "C"
