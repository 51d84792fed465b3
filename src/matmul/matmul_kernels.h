// The general MATMUL kernels, written once over the element type and the transposition case.
//
// Kernel contract: the value of every element of C is fixed by the order of its additions, which
// is the same whatever rows, columns or blocks the loops happen to visit together. With
// p(l) = op(A)(i, l)·op(B)(l, j), and for complex elements p = (ar·br − ai·bi, ai·br + ar·bi):
//
//   n_n, n_t   for each group l = 4g .. 4g+3 below the largest multiple of four not above k:
//                C := C + ((p(l) + p(l+2)) + (p(l+1) + p(l+3)))
//              then for each leftover l in order: C := mac(C, l)
//   t_n        for each l in order: C := mac(C, l)
//   t_t        S := +0, then S := mac(S, l) for each l in order; C := C + S. Rows from the largest
//              multiple of four not above m on take this step only when k > 0.
//
// where mac(C, l) is C + p(l) for reals and, for complex, ((cr + br·ar) − ai·bi,
// (ci + br·ai) + ar·bi). So the kernels vectorise across rows (lanes of one column of C), never
// across the inner index, and keep C in registers over a depth block: both leave every element's
// sequence of roundings untouched. Rows and depth are still walked in blocks of 128 so that one
// block of A (at most 128 x 128 elements) stays in the second-level cache while the columns of C
// pass over it. The exported kernels use only SSE2 (128-bit and scalar arithmetic); the same
// templates with 256- or 512-bit packs (VB, the widest register in bytes) serve the wider clones.
// None of them fuses a multiply into an add.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#ifndef ORU_RB
#define ORU_RB 256
#endif
#include <string.h>

#include <type_traits>
#include <utility>

// Every unit that instantiates these templates for a wider instruction set names its own inline
// namespace (ORU_MM_ISA), so no instantiation of one level can be merged with another's at link.
#ifndef ORU_MM_ISA
#define ORU_MM_ISA sse2
#endif

namespace oru::matmul {

enum class Tr { n, t };

inline namespace ORU_MM_ISA {

template <class S, int N> struct VecOf { using type __attribute__((vector_size(sizeof(S) * N))) = S; };
template <class S> struct VecOf<S, 1> { using type = S; };
template <class S, int N> using vec = typename VecOf<S, N>::type;

// Shuffle-index element of the same width as a scalar.
template <size_t N> struct IntOfSize { using type = int64_t; };
template <> struct IntOfSize<4> { using type = int32_t; };

// An element type: its scalar and whether it is a (re, im) pair.
template <class S, bool Complex> struct Elem {
  using scalar = S;
  static constexpr bool complex = Complex;
  static constexpr int width = Complex ? 2 : 1; // scalars per element
  // rows of C per register of VB bytes
  template <int VB> static constexpr int vrows = VB / int(sizeof(S) * width);
};
using R4 = Elem<float, false>;
using R8 = Elem<double, false>;
using C4 = Elem<float, true>;
using C8 = Elem<double, true>;

// A pack: R consecutive rows of one column, as one register (or one scalar).
template <class E, int R> struct Pack {
  using S = typename E::scalar;
  static constexpr int lanes = R * E::width;
  using V = vec<S, lanes>;

  static V zero() { return V{}; }
  static V splat(S s) {
    if constexpr (lanes == 1)
      return s;
    else
      return splat_lanes(s, std::make_index_sequence<lanes>{});
  }
  // (−s, s, −s, s, ...): the imaginary part of B in the complex product. The sign bits are
  // flipped on the broadcast value (one broadcast and one xor, where building the vector from
  // s and −s takes a shuffle per lane pair).
  static V splat_alt(S s) {
    using IS = typename IntOfSize<sizeof(S)>::type;
    using IV = vec<IS, lanes>;
    IV bits;
    const V v = splat(s);
    memcpy(&bits, &v, sizeof bits);
    bits ^= sign_mask_lanes(std::make_index_sequence<lanes>{});
    V r;
    memcpy(&r, &bits, sizeof r);
    return r;
  }
  template <size_t... I> static auto sign_mask_lanes(std::index_sequence<I...>) {
    using IS = typename IntOfSize<sizeof(S)>::type;
    constexpr IS sign = IS(typename std::make_unsigned<IS>::type(1) << (sizeof(S) * 8 - 1));
    return vec<IS, lanes>{(I & 1 ? IS(0) : sign)...};
  }
  template <size_t... I> static V splat_lanes(S s, std::index_sequence<I...>) { return V{((void)I, s)...}; }
  static V swap_pairs(V v) { return swap_pairs_lanes(v, std::make_index_sequence<lanes>{}); }
  template <size_t... I> static V swap_pairs_lanes(V v, std::index_sequence<I...>) {
    using IV = vec<typename IntOfSize<sizeof(S)>::type, lanes>;
    return __builtin_shuffle(v, IV{typename IntOfSize<sizeof(S)>::type(I ^ 1)...});
  }
  // R rows that lie one after another.
  static V load(const S *p) {
    V v;
    memcpy(&v, p, sizeof v);
    return v;
  }
  // R rows that lie `stride` elements apart, built in registers (a vector assembled through
  // memory would stall on store forwarding).
  static V gather(const S *p, size_t stride) {
    if constexpr (R == 1)
      return load(p);
    else
      return gather_lanes(p, stride, std::make_index_sequence<lanes>{});
  }
  template <size_t... I> static V gather_lanes(const S *p, size_t stride, std::index_sequence<I...>) {
    return V{p[(I / E::width) * stride * E::width + I % E::width]...};
  }
  static void store(S *p, V v) { memcpy(p, &v, sizeof v); }
};

// One element of op(B), spread over a pack's lanes.
template <class E, int R> struct BVal {
  using P = Pack<E, R>;
  typename P::V re, im;
  explicit BVal(const typename E::scalar *pb) {
    re = P::splat(pb[0]);
    if constexpr (E::complex) im = P::splat_alt(pb[1]);
  }
};

template <class E, int R> inline typename Pack<E, R>::V product(typename Pack<E, R>::V a, const BVal<E, R> &b) {
  if constexpr (E::complex)
    return a * b.re + Pack<E, R>::swap_pairs(a) * b.im;
  else
    return a * b.re;
}

template <class E, int R>
inline typename Pack<E, R>::V mac(typename Pack<E, R>::V c, typename Pack<E, R>::V a, const BVal<E, R> &b) {
  if constexpr (E::complex)
    return (c + a * b.re) + Pack<E, R>::swap_pairs(a) * b.im;
  else
    return c + a * b.re;
}

// Operand addressing, in scalars.
template <class E, Tr T> struct OpA {
  // op(A)(i, l)
  static const typename E::scalar *at(const typename E::scalar *a, size_t lda, size_t i, size_t l) {
    return a + (T == Tr::n ? i + l * lda : l + i * lda) * E::width;
  }
  template <int R> static typename Pack<E, R>::V rows(const typename E::scalar *a, size_t lda, size_t i, size_t l) {
    if constexpr (T == Tr::n)
      return Pack<E, R>::load(at(a, lda, i, l));
    else
      return Pack<E, R>::gather(at(a, lda, i, l), lda);
  }
};
template <class E, Tr T> struct OpB {
  // op(B)(l, j)
  static const typename E::scalar *at(const typename E::scalar *b, size_t ldb, size_t l, size_t j) {
    return b + (T == Tr::n ? l + j * ldb : j + l * ldb) * E::width;
  }
};

enum class Flavour { four_way, running, sum_then_add };

template <Tr TA, Tr TB>
inline constexpr Flavour flavour_of = TA == Tr::n ? Flavour::four_way
                                                  : (TB == Tr::n ? Flavour::running : Flavour::sum_then_add);

struct Operands {
  const void *a, *b;
  void *c;
  size_t lda, ldb, ldc;
};

// Rows i .. i + R·U − 1 and columns j .. j + NJ − 1 of C over the inner values l0 .. lend − 1.
template <class E, Tr TA, Tr TB, int R, int U, int NJ, Flavour F = flavour_of<TA, TB>>
inline void tile(const Operands &o, size_t i, size_t j, size_t l0, size_t lend) {
  using S = typename E::scalar;
  using P = Pack<E, R>;
  using V = typename P::V;
  using A = OpA<E, TA>;
  using B = OpB<E, TB>;
  const S *a = static_cast<const S *>(o.a);
  const S *b = static_cast<const S *>(o.b);
  S *c = static_cast<S *>(o.c);
  auto cptr = [&](int u, int jj) { return c + ((i + u * R) + (j + jj) * o.ldc) * E::width; };

  V acc[U][NJ];
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u)
#pragma GCC unroll 8
    for (int jj = 0; jj < NJ; ++jj) acc[u][jj] = F == Flavour::sum_then_add ? P::zero() : P::load(cptr(u, jj));

  size_t l = l0;
  if constexpr (F == Flavour::four_way) {
    const size_t l4 = lend & ~size_t{3};
    for (; l < l4; l += 4) {
      V av[U][4];
#pragma GCC unroll 8
      for (int u = 0; u < U; ++u)
#pragma GCC unroll 8
        for (int q = 0; q < 4; ++q) av[u][q] = A::template rows<R>(a, o.lda, i + u * R, l + q);
#pragma GCC unroll 8
      for (int jj = 0; jj < NJ; ++jj) {
        const BVal<E, R> b0(B::at(b, o.ldb, l, j + jj)), b1(B::at(b, o.ldb, l + 1, j + jj)),
            b2(B::at(b, o.ldb, l + 2, j + jj)), b3(B::at(b, o.ldb, l + 3, j + jj));
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) {
          const V s02 = product<E, R>(av[u][0], b0) + product<E, R>(av[u][2], b2);
          const V s13 = product<E, R>(av[u][1], b1) + product<E, R>(av[u][3], b3);
          acc[u][jj] = acc[u][jj] + (s02 + s13);
        }
      }
    }
  }
  for (; l < lend; ++l) {
    V av[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) av[u] = A::template rows<R>(a, o.lda, i + u * R, l);
#pragma GCC unroll 8
    for (int jj = 0; jj < NJ; ++jj) {
      const BVal<E, R> bv(B::at(b, o.ldb, l, j + jj));
#pragma GCC unroll 8
      for (int u = 0; u < U; ++u) acc[u][jj] = mac<E, R>(acc[u][jj], av[u], bv);
    }
  }
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u)
#pragma GCC unroll 8
    for (int jj = 0; jj < NJ; ++jj) {
      if constexpr (F == Flavour::sum_then_add)
        P::store(cptr(u, jj), P::load(cptr(u, jj)) + acc[u][jj]);
      else
        P::store(cptr(u, jj), acc[u][jj]);
    }
}

// Rows i0 .. i1 − 1 of NJ columns from j: wide tiles, then single packs, then the rest with
// registers half as wide, down to single rows.
template <class E, Tr TA, Tr TB, int NJ, int VB, Flavour F>
inline void row_range(const Operands &o, size_t i0, size_t i1, size_t j, size_t l0, size_t lend) {
  constexpr int R = E::template vrows<VB>, U = 2;
  size_t i = i0;
  for (; i + R * U <= i1; i += R * U) tile<E, TA, TB, R, U, NJ, F>(o, i, j, l0, lend);
  if constexpr (R > 1) {
    for (; i + R <= i1; i += R) tile<E, TA, TB, R, 1, NJ, F>(o, i, j, l0, lend);
    if constexpr (VB > 16)
      row_range<E, TA, TB, NJ, VB / 2, F>(o, i, i1, j, l0, lend);
    else
      for (; i < i1; ++i) tile<E, TA, TB, 1, 1, NJ, F>(o, i, j, l0, lend);
  } else {
    for (; i < i1; ++i) tile<E, TA, TB, 1, 1, NJ, F>(o, i, j, l0, lend);
  }
}

// Columns in groups of NJ, then one at a time. A transposed A is gathered from several columns
// of the stored A, so more columns of C share each gathered pack; with 32 registers, eight columns
// share every pack of a real A as well, and four every pack of a single-precision complex A (for
// double-precision complex, four measure slower than three: the registers run out). F is
// the case's order of operations, which stays the case's own when A has been packed as stored.
template <class E, Tr TA, Tr TB, int VB, Flavour F = flavour_of<TA, TB>>
inline void columns(const Operands &o, size_t i0, size_t i1, size_t n, size_t l0, size_t lend) {
  constexpr int NJ = TA == Tr::t ? 4 : VB != 64 ? 3 : !E::complex ? 8 : sizeof(typename E::scalar) == 4 ? 4 : 3;
  size_t j = 0;
  for (; j + NJ <= n; j += NJ) row_range<E, TA, TB, NJ, VB, F>(o, i0, i1, j, l0, lend);
  for (; j < n; ++j) row_range<E, TA, TB, 1, VB, F>(o, i0, i1, j, l0, lend);
}

inline constexpr size_t kGeneralBlock = 128;
// Depth blocks only decide when C is stored between groups of four, never how a group is summed
// (groups start at multiples of four whatever the block), so a block of 64 gives the same bits.
// The 512-bit complex kernels take it where they read A in place: their block of A then stays
// nearer the core. Over a packed block (below) the full 128 measures faster for every type.
template <class E, int VB> inline constexpr size_t kWideDepthBlock = VB == 64 && E::complex ? 64 : kGeneralBlock;

// The wide kernels copy each block of op(A) into a buffer of their own before the columns of C
// pass over it, as stored (column-major), so that one tile's rows are contiguous whatever the case
// and the buffer's column stride, one cache line longer than the block, is never a multiple of the
// page: with a power-of-two lda, the block's columns would otherwise all fall into the same few
// sets of the first-level cache. Copying moves values only, so every sum keeps its operations and
// order. Worth its copy and allocation from this many columns of C on (sooner for a transposed A,
// which the unpacked loops gather; at 64 columns a real A as stored measured slower packed); a
// refused buffer leaves the work to the unpacked loops, with the same bits.
template <Tr TA> inline constexpr uint64_t kPackMinColumns = TA == Tr::t ? 32 : 96;

template <class E, Tr TA>
void pack_a(const typename E::scalar *a, size_t lda, size_t i0, size_t h, size_t l0, size_t d, typename E::scalar *p,
            size_t ldp) {
  using S = typename E::scalar;
  constexpr size_t W = E::width;
  if constexpr (TA == Tr::n) {
    for (size_t l = 0; l < d; ++l) memcpy(p + l * ldp * W, OpA<E, TA>::at(a, lda, i0, l0 + l), h * W * sizeof(S));
  } else {
    // Whole lines of rows first, gathered one depth at a time into one line of the buffer.
    constexpr size_t G = 64 / (sizeof(S) * W);
    using P = Pack<E, G>;
    size_t i = 0;
    if constexpr (G > 1)
      for (; i + G <= h; i += G) {
        const S *src = OpA<E, TA>::at(a, lda, i0 + i, l0);
        for (size_t l = 0; l < d; ++l) P::store(p + (i + l * ldp) * W, P::gather(src + l * W, lda));
      }
    for (; i < h; ++i) {
      const S *src = OpA<E, TA>::at(a, lda, i0 + i, l0);
      for (size_t l = 0; l < d; ++l)
        for (size_t w = 0; w < W; ++w) p[(i + l * ldp) * W + w] = src[l * W + w];
    }
  }
}

// C(i, j) := 0 for i < m, j < n, column by column.
template <class E> void zero(void *c, uint64_t m, uint64_t n, uint64_t ldc) {
  using S = typename E::scalar;
  S *p = static_cast<S *>(c);
  if (m == 0) return;
  for (size_t j = 0; j < n; ++j) memset(p + j * ldc * E::width, 0, m * sizeof(S) * E::width);
}

// A t_t sum runs over the whole depth before it meets C, so over packed blocks each sum waits
// between depth blocks in a buffer of its own (storing and reloading a partial sum rounds nothing):
// the block runs the t_n order from that buffer, and the finished sums are added to C at the end.
// A depth of one block needs no buffer: its tiles sum from zero and add to C themselves.
// The buffer holds a block's rows for this many columns of C at a time. A transposed B of
// double-precision complex elements is copied as well, one depth block for as many columns, when
// its rows lie a multiple of 1 KiB apart: every inner index would then read lines from the same
// few sets of the first-level cache. (Other strides, and the real or single-precision complex
// tiles, which read their few columns of such a row from one line, measured slower copied.)
// Copied, B's block is kept to what the second-level cache holds beside A's.
inline constexpr size_t kPanelColumns = 512, kCopiedColumns = 128;
template <class E, Tr TB> inline bool copies_b(size_t ldb) {
  constexpr size_t bytes = sizeof(typename E::scalar) * E::width;
  return TB == Tr::t && bytes == 16 && ldb * bytes % 1024 == 0;
}

// Rows 0 .. h − 1 and columns 0 .. w − 1 of po over depth 0 .. d − 1, from a B as stored or copied.
template <class E, Tr TB, int VB, Flavour F> void pass(const Operands &po, size_t h, size_t w, size_t d, bool copied) {
  if (copied)
    columns<E, Tr::n, Tr::n, VB, F>(po, 0, h, w, 0, d);
  else
    columns<E, Tr::n, TB, VB, F>(po, 0, h, w, 0, d);
}

// The blocked loops of general() over packed blocks of op(A); false, with C untouched, when there
// is no buffer. A t_t call comes here only when k > 0, where every row takes the final addition.
template <class E, Tr TA, Tr TB, int VB> bool general_packed(const Operands &o, uint64_t m, uint64_t n, uint64_t k) {
  using S = typename E::scalar;
  constexpr bool sums = flavour_of<TA, TB> == Flavour::sum_then_add;
  constexpr Flavour F = sums ? Flavour::running : flavour_of<TA, TB>;
  constexpr size_t RB = kGeneralBlock, DB = kGeneralBlock, W = E::width, line = 64 / (sizeof(S) * W);
  const size_t hmax = m < RB ? m : RB, dmax = k < DB ? k : DB;
  const size_t ldp = (hmax + line - 1) / line * line + line;
  const bool copy_b = copies_b<E, TB>(o.ldb);
  const bool buffered = sums && k > DB;
  const size_t group = copy_b ? kCopiedColumns : buffered ? kPanelColumns : n, nb = n < group ? n : group;
  const size_t ldq = (dmax + line - 1) / line * line + line;
  const size_t packed = ldp * dmax * W, summed = buffered ? ldp * nb * W : 0;
  void *raw = malloc((packed + summed + (copy_b ? ldq * nb * W : 0)) * sizeof(S) + 64);
  if (raw == nullptr) return false;
  S *p = reinterpret_cast<S *>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
  S *sum = p + packed, *q = sum + summed;
  const S *a = static_cast<const S *>(o.a);
  // With groups of columns, A is packed again for every group: the copy is small beside the
  // products of nb columns.
  for (size_t j0 = 0; j0 < n; j0 += nb) {
    const size_t w = n - j0 < nb ? n - j0 : nb;
    for (size_t i0 = 0; i0 < m; i0 += RB) {
      const size_t h = (m - i0 < RB ? m : i0 + RB) - i0;
      S *c = static_cast<S *>(o.c) + (i0 + j0 * o.ldc) * W;
      if (buffered) zero<E>(sum, h, w, ldp);
      for (size_t l0 = 0; l0 < k; l0 += DB) {
        const size_t d = (k - l0 < DB ? k : l0 + DB) - l0;
        pack_a<E, TA>(a, o.lda, i0, h, l0, d, p, ldp);
        // op(B)'s block, read as a transposed A of d rows, lands column-major like a B as stored.
        if (copy_b) pack_a<E, Tr::t>(static_cast<const S *>(o.b), o.ldb, l0, d, j0, w, q, ldq);
        // Depth blocks start at multiples of four, so l counted from the block keeps every group.
        const Operands po{p,
                          copy_b ? q : OpB<E, TB>::at(static_cast<const S *>(o.b), o.ldb, l0, j0),
                          buffered ? sum : c,
                          ldp,
                          copy_b ? ldq : o.ldb,
                          buffered ? ldp : o.ldc};
        if (sums && !buffered)
          pass<E, TB, VB, Flavour::sum_then_add>(po, h, w, d, copy_b);
        else
          pass<E, TB, VB, F>(po, h, w, d, copy_b);
      }
      if (buffered)
        for (size_t j = 0; j < w; ++j)
          for (size_t i = 0; i < h * W; ++i) c[j * o.ldc * W + i] = c[j * o.ldc * W + i] + sum[j * ldp * W + i];
    }
  }
  free(raw);
  return true;
}

// C += op(A)·op(B) in the order of the kernel contract above.
template <class E, Tr TA, Tr TB, int VB = 16>
void general(const void *a, const void *b, void *c, uint64_t m, uint64_t n, uint64_t k, uint64_t lda, uint64_t ldb,
             uint64_t ldc) {
  const Operands o{a, b, c, lda, ldb, ldc};
  if constexpr (flavour_of<TA, TB> == Flavour::sum_then_add) {
    if (n == 0) return;
    if constexpr (VB > 16)
      if (m > 0 && k > 0 && n >= kPackMinColumns<TA> && general_packed<E, TA, TB, VB>(o, m, n, k)) return;
    const size_t m4 = m & ~uint64_t{3};
    columns<E, TA, TB, VB>(o, 0, m4, n, 0, k);
    if (k > 0) columns<E, TA, TB, VB>(o, m4, m, n, 0, k);
  } else {
    if (m == 0 || n == 0 || k == 0) return;
    if constexpr (VB > 16)
      if (n >= kPackMinColumns<TA> && general_packed<E, TA, TB, VB>(o, m, n, k)) return;
    constexpr size_t DB = kWideDepthBlock<E, VB>;
    for (size_t i0 = 0; i0 < m; i0 += kGeneralBlock) {
      const size_t i1 = m - i0 < kGeneralBlock ? m : i0 + kGeneralBlock;
      for (size_t l0 = 0; l0 < k; l0 += DB) {
        const size_t lend = k - l0 < DB ? k : l0 + DB;
        columns<E, TA, TB, VB>(o, i0, i1, n, l0, lend);
      }
    }
  }
}

} // namespace ORU_MM_ISA
} // namespace oru::matmul
