// Test problems for MATMUL: operands with padded leading dimensions, poisoned padding, a C with
// sentinel rows and a sentinel column, and the table of entry points with their clones.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "matmul/matmul.h"
#include "reference.h"

namespace mmtest {

using mmref::Case;
using mmref::Cx;
using Fn = void (*)(const void *, const void *, void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// One entry point: its dispatcher, its clones and its general kernel (extents m, n, k).
struct Entry {
  const char *name;
  Case cs;
  Fn entry, generic, blocked, general;
};

template <class T> struct TypeInfo;
#define MMTEST_ENTRIES(t)                                                                                              \
  {                                                                                                                    \
    {"_MATMUL_" #t "_n_n",   mmref::NN,         _MATMUL_##t##_n_n,                                                     \
     oru_matmul_##t##_n_n_A, MMTEST_J_##t(n_n), _MATMUL_##t##_n_n_pst_General},                                        \
        {"_MATMUL_" #t "_t_n",   mmref::TN,         _MATMUL_##t##_t_n,                                                 \
         oru_matmul_##t##_t_n_A, MMTEST_J_##t(t_n), _MATMUL_##t##_t_n_pst_General},                                    \
        {"_MATMUL_" #t "_n_t",   mmref::NT,         _MATMUL_##t##_n_t,                                                 \
         oru_matmul_##t##_n_t_A, MMTEST_J_##t(n_t), _MATMUL_##t##_n_t_pst_General},                                    \
    {                                                                                                                  \
      "_MATMUL_" #t "_t_t", mmref::TT, _MATMUL_##t##_t_t, oru_matmul_##t##_t_t_A, MMTEST_J_##t(t_t),                   \
          _MATMUL_##t##_t_t_pst_General                                                                                \
    }                                                                                                                  \
  }
#define MMTEST_J_r8(cs) oru_matmul_r8_##cs##_J
#define MMTEST_J_r4(cs) nullptr
#define MMTEST_J_c4(cs) nullptr
#define MMTEST_J_c8(cs) nullptr
template <> struct TypeInfo<float> {
  static constexpr const char *code = "r4";
  static constexpr int first_case = 0; // of oru::matmul::Case
  static inline const Entry entries[4] = MMTEST_ENTRIES(r4);
};
template <> struct TypeInfo<double> {
  static constexpr const char *code = "r8";
  static constexpr int first_case = 4; // of oru::matmul::Case
  static inline const Entry entries[4] = MMTEST_ENTRIES(r8);
};
template <> struct TypeInfo<Cx<float>> {
  static constexpr const char *code = "c4";
  static constexpr int first_case = 8; // of oru::matmul::Case
  static inline const Entry entries[4] = MMTEST_ENTRIES(c4);
};
template <> struct TypeInfo<Cx<double>> {
  static constexpr const char *code = "c8";
  static constexpr int first_case = 12; // of oru::matmul::Case
  static inline const Entry entries[4] = MMTEST_ENTRIES(c8);
};

// Deterministic values spread over a few binades, so that a changed order shows in the bits.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  }
  double value() {
    const double u = double(next() >> 11) * 0x1p-53;
    const int e = int(next() % 9) - 4;
    return ldexp((next() & 1) ? -1.0 - u : 1.0 + u, e);
  }
};

template <class S> void fill(Rng &r, S &x) { x = S(r.value()); }
template <class S> void fill(Rng &r, Cx<S> &x) { x = {S(r.value()), S(r.value())}; }
template <class S> S poison_of(S) { return S(NAN); }
template <class S> Cx<S> poison_of(Cx<S>) { return {S(NAN), S(NAN)}; }
template <class S> S negative_zero_of(S) { return S(-0.0); }
template <class S> Cx<S> negative_zero_of(Cx<S>) { return {S(-0.0), S(-0.0)}; }
template <class S> S magnitude_of(S x) { return S(fabs(x)); }
template <class S> Cx<S> magnitude_of(Cx<S> x) { return {S(fabs(x.re)), S(fabs(x.im))}; }
template <class S> S sentinel_of(S) { return S(-7.25); }
template <class S> Cx<S> sentinel_of(Cx<S>) { return {S(-7.25), S(3.5)}; }

template <class T> bool same_bits(const T &x, const T &y) { return memcmp(&x, &y, sizeof x) == 0; }
template <class S> std::string show(S x) { return std::to_string(double(x)); }
template <class S> std::string show(Cx<S> x) { return "(" + show(x.re) + ", " + show(x.im) + ")"; }

struct Shape {
  size_t m, n, k;
};
inline std::string show(const Shape &s) {
  return "m=" + std::to_string(s.m) + " n=" + std::to_string(s.n) + " k=" + std::to_string(s.k);
}

// Operands of one call. A and B are stored with leading dimensions a few elements past their
// rows, the padding poisoned with NaN; C has ldc = m + 3 and one column past n, all sentinel.
template <class T> struct Problem {
  Shape s;
  Case cs;
  size_t lda, ldb, ldc;
  std::vector<T> A, B, C;

  Problem(Shape sh, Case c, uint64_t seed) : s(sh), cs(c) {
    const size_t arows = mmref::a_trans(c) ? s.k : s.m, acols = mmref::a_trans(c) ? s.m : s.k;
    const size_t brows = mmref::b_trans(c) ? s.n : s.k, bcols = mmref::b_trans(c) ? s.k : s.n;
    lda = arows + 3, ldb = brows + 2, ldc = s.m + 3;
    Rng r{seed * 0x9E3779B97F4A7C15ull + 1};
    A.assign(lda * acols + 1, poison_of(T{}));
    B.assign(ldb * bcols + 1, poison_of(T{}));
    for (size_t j = 0; j < acols; ++j)
      for (size_t i = 0; i < arows; ++i) fill(r, A[i + j * lda]);
    for (size_t j = 0; j < bcols; ++j)
      for (size_t i = 0; i < brows; ++i) fill(r, B[i + j * ldb]);
    C.assign(ldc * (s.n + 1), sentinel_of(T{}));
  }
  // A within its extents all −0 and B made positive (the padding stays poisoned): every real
  // product is then −0, and the sign of a sum is decided only by where it starts.
  void negative_zero_products() {
    for (T &x : A)
      if (!same_bits(x, poison_of(T{}))) x = negative_zero_of(T{});
    for (T &x : B) x = magnitude_of(x);
  }
  mmref::Ops<T> ops() const { return {A.data(), B.data(), lda, ldb, cs}; }
  void call_mkn(Fn f) { f(A.data(), B.data(), C.data(), s.m, s.k, s.n, lda, ldb, ldc); }
  void call_mnk(Fn f) { f(A.data(), B.data(), C.data(), s.m, s.n, s.k, lda, ldb, ldc); }
  T &c(size_t i, size_t j) { return C[i + j * ldc]; }

  // Every C(i, j) against the model; everything outside the m x n section still the sentinel.
  template <class Model> std::string check(Model want) {
    for (size_t j = 0; j <= s.n; ++j)
      for (size_t i = 0; i < ldc; ++i) {
        const bool inside = i < s.m && j < s.n;
        const T w = inside ? want(i, j) : sentinel_of(T{});
        if (!same_bits(c(i, j), w))
          return show(s) + " case " + mmref::case_name(cs) + ": C(" + std::to_string(i) + ", " + std::to_string(j) +
                 ") = " + show(c(i, j)) + ", want " + show(w) + (inside ? "" : " (outside the result)");
      }
    return "";
  }
};

} // namespace mmtest
