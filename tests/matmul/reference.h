// A plain model of MATMUL's summation order, one element at a time, for bit-exact comparisons.
// It shares nothing with the library's kernels: scalar arithmetic in the documented order only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace mmref {

template <class S> struct Cx { S re, im; };

enum Case { NN, TN, NT, TT };
inline const char *case_name(Case c) {
  static const char *const names[] = {"n_n", "t_n", "n_t", "t_t"};
  return names[c];
}
inline bool a_trans(Case c) { return c == TN || c == TT; }
inline bool b_trans(Case c) { return c == NT || c == TT; }

// Real and complex element arithmetic in the documented forms.
template <class S> S zero_of(S) { return S(0); }
template <class S> Cx<S> zero_of(Cx<S>) { return {S(0), S(0)}; }
template <class S> S add(S x, S y) { return x + y; }
template <class S> Cx<S> add(Cx<S> x, Cx<S> y) { return {x.re + y.re, x.im + y.im}; }
template <class S> S prod(S a, S b) { return a * b; }
template <class S> Cx<S> prod(Cx<S> a, Cx<S> b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
// c + a·b, complex as ((cr + br·ar) − ai·bi, (ci + br·ai) + ar·bi)
template <class S> S mac(S c, S a, S b) { return c + b * a; }
template <class S> Cx<S> mac(Cx<S> c, Cx<S> a, Cx<S> b) {
  S re = c.re + b.re * a.re;
  re = re - a.im * b.im;
  S im = c.im + b.re * a.im;
  im = im + a.re * b.im;
  return {re, im};
}

// op(A) and op(B) of one call, element access by (row, col) of the operand after transposition.
template <class T> struct Ops {
  const T *a, *b;
  size_t lda, ldb;
  Case cs;
  T A(size_t i, size_t l) const { return a_trans(cs) ? a[l + i * lda] : a[i + l * lda]; }
  T B(size_t l, size_t j) const { return b_trans(cs) ? b[j + l * ldb] : b[l + j * ldb]; }
};

// Sequential sum from +0 over [l0, l1).
template <class T> T seq_sum(const Ops<T> &o, size_t i, size_t j, size_t l0, size_t l1) {
  T s = zero_of(T{});
  for (size_t l = l0; l < l1; ++l) s = mac(s, o.A(i, l), o.B(l, j));
  return s;
}

// One general-kernel call over [l0, l1) (a call whose operands start at l0), from C's value c.
// rows_in_group: whether row i lies below the largest multiple of four rows of that call (t_t).
template <class T> T general_step(const Ops<T> &o, T c, size_t i, size_t j, size_t l0, size_t l1, bool rows_in_group) {
  switch (o.cs) {
  case NN:
  case NT: {
    if (l1 == l0) return c;
    const size_t l4 = l0 + (l1 - l0) / 4 * 4;
    size_t l = l0;
    for (; l < l4; l += 4) {
      T p0 = prod(o.A(i, l), o.B(l, j)), p1 = prod(o.A(i, l + 1), o.B(l + 1, j));
      T p2 = prod(o.A(i, l + 2), o.B(l + 2, j)), p3 = prod(o.A(i, l + 3), o.B(l + 3, j));
      c = add(c, add(add(p0, p2), add(p1, p3)));
    }
    for (; l < l1; ++l) c = mac(c, o.A(i, l), o.B(l, j));
    return c;
  }
  case TN:
    for (size_t l = l0; l < l1; ++l) c = mac(c, o.A(i, l), o.B(l, j));
    return c;
  case TT:
    if (!rows_in_group && l1 == l0) return c;
    return add(c, seq_sum(o, i, j, l0, l1));
  }
  return c;
}

// The generic variant: C zeroed, then one general-kernel call over the whole depth.
template <class T> T generic_element(const Ops<T> &o, size_t m, size_t k, size_t i, size_t j) {
  return general_step(o, zero_of(T{}), i, j, 0, k, i < (m & ~size_t{3}));
}

// The blocked double-precision variant.
inline bool blocked_applies(size_t m, size_t n, size_t k) { return m >= 34 && k >= 38 && n >= 38; }

inline double blocked_element(const Ops<double> &o, size_t m, size_t n, size_t k, size_t i, size_t j) {
  if (!blocked_applies(m, n, k)) return generic_element(o, m, k, i, j);
  const size_t kt = k % 112 ? k % 112 : 112, kmain = k - kt;
  const size_t mt = m & ~size_t{3}, nt = n & ~size_t{3};
  if (j >= nt) return seq_sum(o, i, j, 0, k);
  if (i >= mt) {
    double c = general_step(o, 0.0, i, j, kmain, k, false);
    for (size_t l0 = 0; l0 < kmain; l0 += 112) c = general_step(o, c, i, j, l0, l0 + 112, false);
    return c;
  }
  double c = seq_sum(o, i, j, kmain, k);
  for (size_t l0 = 0; l0 < kmain; l0 += 112) c = seq_sum(o, i, j, l0, l0 + 112) + c;
  return c;
}

} // namespace mmref
