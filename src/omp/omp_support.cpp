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

#include "quad/complex.h"
#include "quad/kv32_compareq.h"
#include "quad/kv32_quad.h"

namespace {

using oru::quad::Bits;

constexpr int kOps = 13;

struct Q128 {
  Bits v;
};
template <class T> struct Cx { T re, im; };
using CxQ = Cx<Q128>;

// Which ops a type admits (bit op-1). Integers admit all; reals and their complex forms not the
// bitwise ones; binary128 only arithmetic, max and min; complex binary128 only arithmetic.
template <class T> constexpr unsigned kAllowed = 0x1FFF;
template <> constexpr unsigned kAllowed<float> = 0x187F;
template <> constexpr unsigned kAllowed<double> = 0x187F;
template <> constexpr unsigned kAllowed<Cx<float>> = 0x187F;
template <> constexpr unsigned kAllowed<Cx<double>> = 0x187F;
template <> constexpr unsigned kAllowed<Q128> = 0x1F;
template <> constexpr unsigned kAllowed<CxQ> = 0x7;

// ---- identities ----------------------------------------------------------------------------

template <class T> T identity(int op) {
  if constexpr (std::is_integral_v<T>) {
    switch (op) {
    case 2:
    case 6:
    case 12:
      return T(1);
    case 4:
      return std::numeric_limits<T>::min();
    case 5:
      return std::numeric_limits<T>::max();
    case 8:
      return T(~T(0));
    default:
      return T(0);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
    case 2:
    case 6:
    case 12:
      return T(1);
    case 4:
      return -std::numeric_limits<T>::max();
    case 5:
      return std::numeric_limits<T>::max();
    default:
      return T(0);
    }
  } else if constexpr (std::is_same_v<T, Q128>) {
    switch (op) {
    case 2:
      return Q128{__liboru_quad_one};
    case 4:
      return Q128{_maxnumq[1]};
    case 5:
      return Q128{_maxnumq[0]};
    default:
      return Q128{Bits{0, 0}};
    }
  } else if constexpr (std::is_same_v<T, CxQ>) {
    return CxQ{identity<Q128>(op), Q128{Bits{0, 0}}};
  } else {
    using R = decltype(T::re);
    const R im = op == 4 ? -std::numeric_limits<R>::max() : op == 5 ? std::numeric_limits<R>::max() : R(0);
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

template <class T, int Op> inline void combine_int(T &d, T s) {
  if constexpr (Op == 1)
    d = T(d + s);
  else if constexpr (Op == 2)
    d = T(d * s);
  else if constexpr (Op == 3)
    d = T(d - s);
  else if constexpr (Op == 4)
    d = d > s ? d : s;
  else if constexpr (Op == 5)
    d = d < s ? d : s;
  else if constexpr (Op == 6)
    d = T(d != 0 && s != 0);
  else if constexpr (Op == 7)
    d = T(d != 0 || s != 0);
  else if constexpr (Op == 8)
    d = T(d & s);
  else if constexpr (Op == 9)
    d = T(d | s);
  else if constexpr (Op == 10 || Op == 11)
    d = T(d ^ s);
  else if constexpr (Op == 12)
    d = T(d == s);
  else
    d = T(d != s);
}

// The SSE scalar operations, with d as first operand: max/min give s unless d is strictly
// greater/smaller (so s on NaNs and on two zeros); the logical tests are quiet, a NaN is true.
template <int Op, class R> inline R combine_real(R d, R s) {
  if constexpr (Op == 1)
    return d + s;
  else if constexpr (Op == 2)
    return d * s;
  else if constexpr (Op == 3)
    return d - s;
  else if constexpr (Op == 4)
    return d > s ? d : s; // maxss/maxsd d, s
  else if constexpr (Op == 5)
    return d < s ? d : s; // minss/minsd d, s
  else if constexpr (Op == 6)
    return (d != R(0) && s != R(0)) ? R(1) : R(0);
  else if constexpr (Op == 7)
    return (d != R(0) || s != R(0)) ? R(1) : R(0);
  else if constexpr (Op == 12)
    return d == s ? R(1) : R(0);
  else
    return d != s ? R(1) : R(0);
}

// One SSE instruction on register operands. The compiler can neither widen it into lanes that
// hold no element nor fuse it with a neighbour, nor swap its operands (which would change the NaN
// that propagates), so a complex product raises the flags of its six operations and no others.
#define ORU_SSE_OP(name, insn, T)                                                                                      \
  inline T name(T a, T b) {                                                                                            \
    __asm__(insn " %1, %0" : "+x"(a) : "x"(b));                                                                        \
    return a;                                                                                                          \
  }
ORU_SSE_OP(sse_mul, "mulps", __m128)
ORU_SSE_OP(sse_sub, "subss", float)
ORU_SSE_OP(sse_add, "addss", float)
ORU_SSE_OP(sse_mul, "mulsd", double)
ORU_SSE_OP(sse_sub, "subsd", double)
ORU_SSE_OP(sse_add, "addsd", double)
#undef ORU_SSE_OP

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
    if constexpr (Op == 1)
      __addq(&d.v, &d.v, &s.v);
    else if constexpr (Op == 2)
      __mulq(&d.v, &d.v, &s.v);
    else if constexpr (Op == 3)
      __subq(&d.v, &d.v, &s.v);
    else if constexpr (Op == 4) {
      if (__leq(&d.v, &s.v) == 1) d = s;
    } else {
      if (__geq(&d.v, &s.v) == 1) d = s;
    }
  } else if constexpr (std::is_same_v<T, CxQ>) {
    if constexpr (Op == 2)
      __cmulq(&d, &d.re.v, &d.im.v, &s.re.v, &s.im.v);
    else {
      combine<Q128, Op>(d.re, s.re);
      combine<Q128, Op>(d.im, s.im);
    }
  } else if constexpr (Op == 2) {
    cmul(d, s);
  } else {
    d.re = combine_real<Op>(d.re, s.re);
    d.im = combine_real<Op>(d.im, s.im);
  }
}

// The contiguous source gets a loop of its own, which the compiler can vectorise element-wise
// (each lane one element: the same operations, so the same flags).
template <class T, int Op> void final_loop(void *dst, const void *src, int64_t stride, uint64_t count) {
  T *__restrict d = (T *)dst;
  const T *__restrict s = (const T *)src;
  if (stride == 1) {
    for (uint64_t j = 0; j < count; ++j) combine<T, Op>(d[j], s[j]);
  } else {
    for (uint64_t j = 0; j < count; ++j) combine<T, Op>(d[j], s[(int64_t)j * stride]);
  }
}

[[noreturn]] void bad_code(void *, const void *, int64_t, uint64_t) { abort(); }
void ignored(void *, const void *, int64_t, uint64_t) {}

using FinalFn = void (*)(void *, const void *, int64_t, uint64_t);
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
  return (kAllowed<T> >> (Op - 1)) & 1 ? &final_loop<T, Op> : &bad_code;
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

// Type code -> row, -1 for codes that name no type.
constexpr signed char kRowOfType[27] = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, 10,
                                        -1, -1, -1, -1, -1, -1, 11, 12, -1, 13, -1, -1, -1};

const TypeRow &row_of(int32_t type) {
  if (type < 0 || type > 26 || kRowOfType[type] < 0) abort();
  return kRows[kRowOfType[type]];
}

} // namespace

extern "C" {

void __zyrel_reduction_init_array(void *dst, uint64_t count, int32_t op, int32_t type) {
  const TypeRow &r = row_of(type);
  if (op < 1 || op > kOps || !((r.allowed >> (op - 1)) & 1)) abort();
  r.init(dst, count, op);
}

void reduction_final_strided(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count) {
  const TypeRow &r = row_of(type);
  const FinalFn f = op >= 1 && op <= kOps ? r.final_ops[op - 1] : r.final_other;
  f(dst, src, stride, count);
}

void __zyrel_simd_reduction_final_array(void *dst, const void *src, uint64_t count, int32_t stride, int32_t strided,
                                        int32_t op, int32_t type) {
  reduction_final_strided(dst, src, op, type, strided ? (int64_t)stride : 1, count);
}

} // extern "C"
