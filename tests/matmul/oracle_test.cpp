// Every entry point against an independent oracle: a triple loop in long double, with the
// forward error bound of a k-term sum, (k + 4)·u·Σ|a||b| per element.
#include <float.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness.h"
#include "support/machine.h"

namespace {

using namespace mmtest;

// Widens either kind of element to long double and splits it into real and imaginary parts. A real
// scalar reports an imaginary part of 0, so the complex formulas in against_oracle serve real
// types too: their cross terms vanish and im stays 0.
template <class S> long double ld_re(S x) { return x; }
template <class S> long double ld_re(Cx<S> x) { return x.re; }
template <class S> long double ld_im(S) { return 0; }
template <class S> long double ld_im(Cx<S> x) { return x.im; }
template <class T> struct ScalarOf { using type = T; };
template <class S> struct ScalarOf<Cx<S>> { using type = S; };

// Returns an empty string on success and a message for the first bad element otherwise, which lets
// all_cases compare against "" and have the failure text printed.
template <class T> std::string against_oracle(const Entry &e, Shape s, uint64_t seed) {
  using S = typename ScalarOf<T>::type;
  Problem<T> p(s, e.cs, seed);
  p.call_mkn(e.entry);
  const auto o = p.ops();
  // Half of epsilon is the unit roundoff of the element type, 2^-53 for double, not that of long
  // double.
  const long double u = std::numeric_limits<S>::epsilon() / 2;
  for (size_t j = 0; j < s.n; ++j)
    for (size_t i = 0; i < s.m; ++i) {
      long double re = 0, im = 0, mag = 0;
      for (size_t l = 0; l < s.k; ++l) {
        const T a = o.A(i, l), b = o.B(l, j);
        re += ld_re(a) * ld_re(b) - ld_im(a) * ld_im(b);
        im += ld_re(a) * ld_im(b) + ld_im(a) * ld_re(b);
        mag += (fabsl(ld_re(a)) + fabsl(ld_im(a))) * (fabsl(ld_re(b)) + fabsl(ld_im(b)));
      }
      const long double bound = (s.k + 4) * u * mag;
      const T got = p.c(i, j);
      // The comparison is negated as a whole so that a NaN in got, for which both <= tests are
      // false, counts as a failure.
      if (!(fabsl(ld_re(got) - re) <= bound && fabsl(ld_im(got) - im) <= bound))
        return std::string(e.name) + " " + show(s) + ": C(" + std::to_string(i) + ", " + std::to_string(j) +
               ") = " + show(got) + " off the oracle by more than " + std::to_string(double(bound));
    }
  return p.check([&](size_t i, size_t j) { return p.c(i, j); }); // only the outside checked here
}

std::vector<Shape> shapes() {
  std::vector<Shape> v = {{97, 83, 150}, {45, 130, 39}, {300, 262, 301}};
  if (oru::test::emulated()) return {{41, 39, 40}};
#ifdef ORU_LONG_TESTS
  v.push_back({1000, 1000, 1000});
  v.push_back({523, 2003, 230});
#endif
  return v;
}

template <class T> void all_cases() {
  // Never reset between entries, so each pair of entry and shape gets its own seed.
  uint64_t seed = 1;
  for (const Entry &e : TypeInfo<T>::entries)
    for (const Shape &s : shapes()) EXPECT_EQ("", against_oracle<T>(e, s, seed++));
}

TEST(MatmulOracle, R4) { all_cases<float>(); }
TEST(MatmulOracle, R8) { all_cases<double>(); }
TEST(MatmulOracle, C4) { all_cases<Cx<float>>(); }
TEST(MatmulOracle, C8) { all_cases<Cx<double>>(); }

} // namespace
