// Complex binary128 arithmetic and comparison against the step-by-step formulas evaluated with
// libgcc's binary128 (each step rounded in the current direction), with MXCSR flags.
#include <gtest/gtest.h>

#include <random>

#include "complex_support.h"

namespace {

using namespace cxtest;

// (1+2i)(3+4i) is (3-8) + (4+6)i = -5+10i. With the result over an operand, both parts must be
// computed before either is stored: writing -5 over x.re first would make the imaginary part -5*4
// + 2*3 = -14.
TEST(Complex, ExactCasesAndAliasing) {
  mxcsr_begin(0);
  const C128 a{1, 2}, b{3, 4};
  C128 r;
  __caddq(&r, &a.re, &a.im, &b.re, &b.im);
  EXPECT_TRUE(r.re == 4 && r.im == 6);
  __csubq(&r, &a.re, &a.im, &b.re, &b.im);
  EXPECT_TRUE(r.re == -2 && r.im == -2);
  C128 x = a;
  __cmulq(&x, &x.re, &x.im, &b.re, &b.im); // result over the first operand
  EXPECT_TRUE(x.re == -5 && x.im == 10);
  C128 y = b;
  __cmulq(&y, &a.re, &a.im, &y.re, &y.im); // and over the second
  EXPECT_TRUE(y.re == -5 && y.im == 10);
  // The operands are small integers, so every step is exact and not even PE may appear.
  EXPECT_EQ(mxcsr_flags(), 0u);
}

// The quotient multiplies by a rounded reciprocal instead of dividing each part. Here d is 9+16 =
// 25 and the numerators are 3+8 = 11 and 6-4 = 2, giving 0.44 and 0.08. Dividing directly by 25
// could differ in the last bits, so the bit comparison fixes the order of the steps.
TEST(Complex, QuotientIsTheOneReciprocalFormula) {
  mxcsr_begin(0);
  const C128 a{1, 2}, b{3, 4};
  C128 r;
  __cdivq(&r, &a.re, &a.im, &b.re, &b.im);
  // The flag is read before the formula below runs, since that arithmetic raises PE too.
  EXPECT_TRUE(mxcsr_flags() & kPE);
  const f128 d = b.re * b.re + b.im * b.im, rec = 1 / d;
  EXPECT_TRUE(same_bits(r.re, (a.re * b.re + a.im * b.im) * rec));
  EXPECT_TRUE(same_bits(r.im, (a.im * b.re - a.re * b.im) * rec));
  // A sanity bound against the true quotient; 1e-32 is roughly 200 units in the last place at
  // 0.44.
  const f128 err_re = r.re - (f128)0.44Q, err_im = r.im - (f128)0.08Q;
  EXPECT_TRUE(err_re < 1e-32Q && err_re > -1e-32Q && err_im < 1e-32Q && err_im > -1e-32Q);
}

// With a zero divisor d is 0, so 1/d raises ZE and gives infinity. Both numerators are 0, and 0
// times infinity raises IE and yields a NaN in each part.
TEST(Complex, DivisionByZeroGivesIndefiniteParts) {
  mxcsr_begin(0);
  const C128 a{1, 1}, z{0, 0};
  C128 r;
  __cdivq(&r, &a.re, &a.im, &z.re, &z.im);
  const unsigned f = mxcsr_flags();
  EXPECT_TRUE(f & kZE);
  EXPECT_TRUE(f & kIE);
  // Compared as bytes because a NaN is unequal even to itself.
  EXPECT_EQ(memcmp(&r.re, &QNaNIndefiniteq, 16), 0);
  EXPECT_EQ(memcmp(&r.im, &QNaNIndefiniteq, 16), 0);
}

// The formulas step by step in libgcc's binary128; the stores and the barrier keep the compiler
// from moving the arithmetic past the flag read.
__attribute__((noinline)) unsigned model(unsigned rc, const C128 &a, const C128 &b, C128 &out, bool divide) {
  mxcsr_begin(rc);
  __asm__ volatile("" ::: "memory");
  if (divide) {
    // The reciprocal is rounded once and shared by both parts, so this order must match the
    // routine's step for step.
    const f128 d = b.re * b.re + b.im * b.im, rec = 1 / d;
    out.re = (a.re * b.re + a.im * b.im) * rec;
    out.im = (a.im * b.re - a.re * b.im) * rec;
  } else {
    out.re = a.re * b.re - a.im * b.im;
    out.im = a.re * b.im + a.im * b.re;
  }
  __asm__ volatile("" : : "m"(out) : "memory");
  return mxcsr_flags();
}

TEST(Complex, RandomProductsAndQuotientsInEveryDirection) {
  std::mt19937_64 rng(7);
  auto value = [&] {
    // The first term is a multiple of 2^-40 below 8192; the second adds a tail under 5e-15,
    // beneath the first term's lowest place, so products do not come out exact by accident.
    f128 v = (f128)(int64_t)(rng() >> 11) / (f128)(1ull << 40);
    v += (f128)(rng() >> 12) * 1e-30Q;
    return (rng() & 1) ? -v : v;
  };
  for (unsigned rc = 0; rc < 4; ++rc) {
    for (int i = 0; i < 400; ++i) {
      const C128 a{value(), value()}, b{value(), value()};
      C128 r;
      mxcsr_begin(rc);
      __cmulq(&r, &a.re, &a.im, &b.re, &b.im);
      // Saved now, because model sets up MXCSR afresh for its own run.
      const unsigned fo = mxcsr_flags();
      C128 m;
      const unsigned fm = model(rc, a, b, m, false);
      const f128 pre = m.re, pim = m.im;
      ASSERT_TRUE(same_bits(r.re, pre) && same_bits(r.im, pim)) << "mul rc " << rc << " case " << i;
      ASSERT_EQ(fo, fm) << "mul flags rc " << rc;
      // Begun again so that flags left by the model are not counted against the quotient.
      mxcsr_begin(rc);
      __cdivq(&r, &a.re, &a.im, &b.re, &b.im);
      const unsigned go = mxcsr_flags();
      const unsigned gm = model(rc, a, b, m, true);
      const f128 qre = m.re, qim = m.im;
      ASSERT_TRUE(same_bits(r.re, qre) && same_bits(r.im, qim)) << "div rc " << rc << " case " << i;
      ASSERT_EQ(go, gm) << "div flags rc " << rc;
    }
  }
}

TEST(Complex, NegationFlipsSignBitsOnly) {
  mxcsr_begin(0);
  C128 a{1, 0};
  // The words are low first. The quiet bit is clear and only the lowest fraction bit is set, so
  // negating by arithmetic would set the quiet bit and raise IE.
  uint64_t snan[2] = {1, 0x7FFF000000000000ull}; // signalling NaN
  memcpy(&a.im, snan, 16);
  C128 r;
  __cnegq(&r, &a.re, &a.im);
  EXPECT_TRUE(r.re == -1);
  EXPECT_EQ(hi(r.im), 0xFFFF000000000000ull);
  EXPECT_EQ(lo(r.im), 1u);
  EXPECT_EQ(mxcsr_flags(), 0u);
}

TEST(Complex, IeeeAndBitComparisons) {
  mxcsr_begin(0);
  const f128 pz = 0, nz = -pz;
  uint64_t nan_bits[2] = {0, 0x7FFF800000000000ull};
  f128 qnan;
  memcpy(&qnan, nan_bits, 16);
  struct Case {
    f128 ar, ai, br, bi;
    // The first two columns follow IEEE equality, the last two compare the stored bits; the rows
    // with zeros or NaNs are where they part.
    int ceq, cne, aceq, acne;
  } cases[] = {
      {pz, pz, nz, pz, 1, 0, 0, 1},   // +0 equals -0, but not bit for bit
      {1, 2, 1, 2, 1, 0, 1, 0},       //
      {1, 2, 1, 3, 0, 1, 0, 1},       //
      {qnan, 0, qnan, 0, 0, 1, 1, 0}, // a NaN part is unequal; same bits are equal
      {1, qnan, 1, qnan, 0, 1, 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(__ceqq(&c.ar, &c.ai, &c.br, &c.bi), c.ceq);
    EXPECT_EQ(__cneq(&c.ar, &c.ai, &c.br, &c.bi), c.cne);
    EXPECT_EQ(a_ceqq(&c.ar, &c.ai, &c.br, &c.bi), c.aceq);
    EXPECT_EQ(a_cneq(&c.ar, &c.ai, &c.br, &c.bi), c.acne);
  }
  EXPECT_EQ(mxcsr_flags() & kIE, 0u); // quiet
}

} // namespace
