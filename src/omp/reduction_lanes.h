// The parts of the final combine that every clone shares: the type rows, the integer combines and
// the vector loop over real lanes. Included by the reduction units only; its anonymous namespace
// gives each clone its own instantiations, built for that clone's instruction set.
//
// Lane contract. A lane loop puts one scalar (a real element, or one part of a complex element) in
// each lane and applies to it exactly the scalar combine's instruction, the destination's value as
// first operand, so when both operands are NaNs the destination's propagates. Lanes past the end
// of the array hold zeros, on which no combine raises a flag.
#pragma once
#include <stdint.h>

#include <array>
#include <type_traits>
#include <utility>

#include "omp/omp_support.h"

namespace {

using namespace oru::omp;
constexpr int kTypeRows = 14;

template <class T> struct Cx { T re, im; };
struct Q128;

// Which ops a type admits (bit op-1). Integers admit all; reals and their complex forms not the
// bitwise ones; binary128 only arithmetic, max and min; complex binary128 only arithmetic.
constexpr unsigned kArithmetic = op_bit(kAdd) | op_bit(kMul) | op_bit(kSub);
constexpr unsigned kOrdered = kArithmetic | op_bit(kMax) | op_bit(kMin);
constexpr unsigned kLogical = op_bit(kLogAnd) | op_bit(kLogOr) | op_bit(kEqv) | op_bit(kNeqv);
constexpr unsigned kBitwise = op_bit(kBitAnd) | op_bit(kBitOr) | op_bit(kXor) | op_bit(kXorToo);
template <class T> constexpr unsigned kAllowed = kOrdered | kLogical | kBitwise;
template <> constexpr unsigned kAllowed<float> = kOrdered | kLogical;
template <> constexpr unsigned kAllowed<double> = kOrdered | kLogical;
template <> constexpr unsigned kAllowed<Cx<float>> = kOrdered | kLogical;
template <> constexpr unsigned kAllowed<Cx<double>> = kOrdered | kLogical;
template <> constexpr unsigned kAllowed<Q128> = kOrdered;
template <> constexpr unsigned kAllowed<Cx<Q128>> = kArithmetic;

// Type code -> row of the clones' tables, -1 for codes that name no type.
constexpr signed char kRowOfType[kTypeCodes] = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, 10,
                                        -1, -1, -1, -1, -1, -1, 11, 12, -1, 13, -1, -1, -1};

using FinalFn = void (*)(void *, const void *, int64_t, uint64_t);

template <class T, int Op> inline void combine_int(T &d, T s) {
  if constexpr (Op == kAdd)
    d = T(d + s);
  else if constexpr (Op == kMul)
    d = T(d * s);
  else if constexpr (Op == kSub)
    d = T(d - s);
  else if constexpr (Op == kMax)
    d = d > s ? d : s;
  else if constexpr (Op == kMin)
    d = d < s ? d : s;
  else if constexpr (Op == kLogAnd)
    d = T(d != 0 && s != 0);
  else if constexpr (Op == kLogOr)
    d = T(d != 0 || s != 0);
  else if constexpr (Op == kBitAnd)
    d = T(d & s);
  else if constexpr (Op == kBitOr)
    d = T(d | s);
  else if constexpr (Op == kXor || Op == kXorToo)
    d = T(d ^ s);
  else if constexpr (Op == kEqv)
    d = T(d == s);
  else
    d = T(d != s);
}

// Integers have no flags and no NaNs: the compiler vectorises this loop at the unit's width.
template <class T, int Op> void int_loop(void *dst, const void *src, uint64_t count) {
  T *__restrict d = (T *)dst;
  const T *__restrict s = (const T *)src;
  for (uint64_t j = 0; j < count; ++j) combine_int<T, Op>(d[j], s[j]);
}

// One real combine on whole vectors of W (a lane set for one real type; see the unit that defines
// it). The logical results are 1.0 or 0.0 per lane, so and/or of two of them is bitwise.
template <class W, int Op> inline typename W::V lane_combine(typename W::V d, typename W::V s) {
  if constexpr (Op == kAdd)
    return W::add(d, s);
  else if constexpr (Op == kMul)
    return W::mul(d, s);
  else if constexpr (Op == kSub)
    return W::sub(d, s);
  else if constexpr (Op == kMax)
    return W::max(d, s);
  else if constexpr (Op == kMin)
    return W::min(d, s);
  else if constexpr (Op == kLogAnd)
    return W::bit_and(W::one_if_neq(d, W::zero()), W::one_if_neq(s, W::zero()));
  else if constexpr (Op == kLogOr)
    return W::bit_or(W::one_if_neq(d, W::zero()), W::one_if_neq(s, W::zero()));
  else if constexpr (Op == kEqv)
    return W::one_if_eq(d, s);
  else
    return W::one_if_neq(d, s);
}

// n scalars of d combined with n of s: a zero-padded part up to the first vector-aligned
// destination (only from a 16-byte boundary, so a complex element's parts stay in one pair of
// lanes), whole vectors, and a zero-padded part at the end.
template <class W, class F> inline void lane_loop(typename W::R *d, const typename W::R *s, uint64_t n, F f) {
  uint64_t j = 0;
  const uintptr_t at = (uintptr_t)d % sizeof(typename W::V);
  if (at != 0 && at % 16 == 0) {
    j = (sizeof(typename W::V) - at) / sizeof(typename W::R);
    if (j > n) j = n;
    W::store_part(d, f(W::load_part(d, j), W::load_part(s, j)), j);
  }
#pragma GCC unroll 4
  for (; j + W::L <= n; j += W::L) W::store(d + j, f(W::load(d + j), W::load(s + j)));
  if (j < n) W::store_part(d + j, f(W::load_part(d + j, n - j), W::load_part(s + j, n - j)), n - j);
}

template <class W, int Op> inline void real_lanes(void *dst, const void *src, uint64_t n) {
  lane_loop<W>((typename W::R *)dst, (const typename W::R *)src, n, lane_combine<W, Op>);
}

// A clone's table: the loop of each (type row, op) that it runs on contiguous sources, null where
// it leaves the pair to the generic clone (K<T, Op>::present false).
struct Table {
  FinalFn f[kTypeRows][kOps];
};

template <template <class, int> class K, class T, int Op> constexpr FinalFn table_entry() {
  if constexpr ((kAllowed<T> & op_bit(Op)) && K<T, Op>::present)
    return &K<T, Op>::run;
  else
    return nullptr;
}

template <template <class, int> class K, class T, int... I>
constexpr std::array<FinalFn, kOps> table_row(std::integer_sequence<int, I...>) {
  return {{table_entry<K, T, I + 1>()...}};
}

template <template <class, int> class K> constexpr Table make_table() {
  using Seq = std::make_integer_sequence<int, kOps>;
  const std::array<FinalFn, kOps> rows[kTypeRows] = {
      table_row<K, uint8_t>(Seq{}),    table_row<K, int8_t>(Seq{}),   table_row<K, uint16_t>(Seq{}),
      table_row<K, int16_t>(Seq{}),    table_row<K, uint32_t>(Seq{}), table_row<K, int32_t>(Seq{}),
      table_row<K, uint64_t>(Seq{}),   table_row<K, int64_t>(Seq{}),  table_row<K, float>(Seq{}),
      table_row<K, double>(Seq{}),     table_row<K, Q128>(Seq{}),     table_row<K, Cx<float>>(Seq{}),
      table_row<K, Cx<double>>(Seq{}), table_row<K, Cx<Q128>>(Seq{}),
  };
  Table t{};
  for (int r = 0; r < kTypeRows; ++r)
    for (int o = 0; o < kOps; ++o) t.f[r][o] = rows[r][o];
  return t;
}

// The wide clones, over a lane set W<R> per real type that also has the interleaved complex
// product cmul: integers, reals and the complex parts at the clone's width; binary128 and strided
// sources go to the generic clone, which also owns every abort and ignored op.
template <template <class> class W> struct Wide {
  template <class T, int Op> struct K {
    static constexpr bool present = !std::is_same_v<T, Q128> && !std::is_same_v<T, Cx<Q128>>;
    static void run(void *d, const void *s, int64_t, uint64_t n) {
      if constexpr (std::is_integral_v<T>)
        int_loop<T, Op>(d, s, n);
      else if constexpr (std::is_floating_point_v<T>)
        real_lanes<W<T>, Op>(d, s, n);
      else if constexpr (Op == kMul)
        lane_loop<W<decltype(T::re)>>((decltype(T::re) *)d, (const decltype(T::re) *)s, 2 * n,
                                      W<decltype(T::re)>::cmul);
      else
        real_lanes<W<decltype(T::re)>, Op>(d, s, 2 * n);
    }
  };
  static constexpr Table kTable = make_table<K>();

  static void final(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count) {
    if (stride == 1 && type >= 0 && type < kTypeCodes && kRowOfType[type] >= 0 && op >= 1 && op <= kOps)
      if (const FinalFn f = kTable.f[kRowOfType[type]][op - 1]) return f(dst, src, 1, count);
    reduction_final_A(dst, src, op, type, stride, count);
  }
};

} // namespace
