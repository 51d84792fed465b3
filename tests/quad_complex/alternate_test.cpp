// The alternate entry points: forwarders behave as their routines, and the conversions that exist
// only under these names.
#include <gtest/gtest.h>

#include <random>

#include "complex_support.h"

extern "C" {
// These forms pass each binary128 operand by address and, where the result is itself binary128,
// write it through the first pointer. The complex ones take the real and imaginary parts of both
// operands as four separate pointers.
void a_addq(void *, const void *, const void *);
void a_subq(void *, const void *, const void *);
void a_mulq(void *, const void *, const void *);
void a_divq(void *, const void *, const void *);
void a_negq(void *, const void *);
int a_eqq(const void *, const void *);
int a_neq(const void *, const void *);
int a_ltq(const void *, const void *);
int a_leq(const void *, const void *);
int a_gtq(const void *, const void *);
int a_geq(const void *, const void *);
void a_dtoq(void *, double);
void a_ftoq(void *, float);
void a_ltoq(void *, long double);
void a_itoq(void *, int32_t);
void a_jtoq(void *, int64_t);
double a_qtod(const void *);
float a_qtof(const void *);
long double a_qtol(const void *);
int32_t a_qtoi(const void *, int);
int64_t a_qtoj(const void *, int);
void a_caddq(void *, const void *, const void *, const void *, const void *);
void a_csubq(void *, const void *, const void *, const void *, const void *);
void a_cmulq(void *, const void *, const void *, const void *, const void *);
void a_cdivq(void *, const void *, const void *, const void *, const void *);
void a_cnegq(void *, const void *, const void *);
}

namespace {

using namespace cxtest;

TEST(Alternate, ForwardersGiveTheRoutinesResults) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    // The divisions by 7 and 3 are mostly inexact, so the operands fill the whole significand and
    // the arithmetic below has to round.
    const f128 a = (f128)(int64_t)rng() / 7, b = (f128)(int64_t)rng() / 3 + 1;
    for (unsigned rc = 0; rc < 4; ++rc) {
      // The direction stays in force for the operators on the right-hand sides too, so both
      // results of each pair round the same way.
      mxcsr_begin(rc);
      f128 r;
      a_addq(&r, &a, &b);
      EXPECT_TRUE(same_bits(r, a + b));
      a_subq(&r, &a, &b);
      EXPECT_TRUE(same_bits(r, a - b));
      a_mulq(&r, &a, &b);
      EXPECT_TRUE(same_bits(r, a * b));
      a_divq(&r, &a, &b);
      EXPECT_TRUE(same_bits(r, a / b));
      a_negq(&r, &a);
      EXPECT_TRUE(same_bits(r, -a));
      EXPECT_EQ(a_qtod(&a), (double)a);
      EXPECT_EQ(a_qtof(&a), (float)a);
      EXPECT_EQ(a_qtol(&a), (long double)a);
    }
    mxcsr_begin(0);
    EXPECT_EQ(a_eqq(&a, &b), a == b);
    EXPECT_EQ(a_neq(&a, &b), a != b);
    EXPECT_EQ(a_ltq(&a, &b), a < b);
    EXPECT_EQ(a_leq(&a, &b), a <= b);
    EXPECT_EQ(a_gtq(&a, &b), a > b);
    EXPECT_EQ(a_geq(&a, &b), a >= b);
    const int64_t j = (int64_t)rng();
    f128 r;
    a_jtoq(&r, j);
    EXPECT_TRUE(same_bits(r, (f128)j));
    // Only the low 32 bits of j are converted, on both sides.
    a_itoq(&r, (int32_t)j);
    EXPECT_TRUE(same_bits(r, (f128)(int32_t)j));
    const double d = (double)(int64_t)rng() / 1e9;
    a_dtoq(&r, d);
    EXPECT_TRUE(same_bits(r, (f128)d));
    a_ftoq(&r, (float)d);
    EXPECT_TRUE(same_bits(r, (f128)(float)d));
    // Dividing in long double gives a significand that usually needs more bits than a double has,
    // so a detour through double would show.
    a_ltoq(&r, (long double)d / 3);
    EXPECT_TRUE(same_bits(r, (f128)((long double)d / 3)));
    // d stays below about 9.3e9 in magnitude, so t stays below 9.3e12: the int64_t cast is always
    // in range, while the int32_t one often is not and needs the guard.
    const f128 t = (f128)d * 1000;
    EXPECT_EQ(a_qtoi(&t, 0), (int32_t)(t > 2e9Q || t < -2e9Q ? (int32_t)0x80000000 : (int32_t)t));
    EXPECT_EQ(a_qtoj(&t, 0), (int64_t)t);
  }
}

// Each alternate form is compared with the routine of the same operation, not with a computed
// value, so this test shows agreement only. The 32 bytes compared cover both parts, signs of zero
// included.
TEST(Alternate, ComplexFormsMatchTheirRoutines) {
  mxcsr_begin(0);
  const C128 a{1.5Q, -2}, b{3, 0.25Q};
  C128 r1, r2;
  using Op = void (*)(void *, const void *, const void *, const void *, const void *);
  const Op pairs[][2] = {{a_caddq, __caddq}, {a_csubq, __csubq}, {a_cmulq, __cmulq}, {a_cdivq, __cdivq}};
  for (auto &p : pairs) {
    p[0](&r1, &a.re, &a.im, &b.re, &b.im);
    p[1](&r2, &a.re, &a.im, &b.re, &b.im);
    EXPECT_EQ(memcmp(&r1, &r2, 32), 0);
  }
  // Negation is held against literals instead: 1.5 - 2i must become -1.5 + 2i.
  a_cnegq(&r1, &a.re, &a.im);
  EXPECT_TRUE(r1.re == -1.5Q && r1.im == 2);
}

// The inputs -128 and -32768 are the lowest values of their types, so a lost sign extension would
// turn them positive. In the other direction the range that counts is that of 32 bits, even for
// the narrow types.
TEST(Alternate, SmallIntegerConversions) {
  mxcsr_begin(0);
  f128 r;
  a_ctoq(&r, -128);
  EXPECT_TRUE(r == -128);
  a_stoq(&r, -32768);
  EXPECT_TRUE(r == -32768);
  // 40000 is above the int16_t maximum of 32767 yet must come back whole; 2^31 is one more than an
  // int32_t can hold.
  const f128 big = 40000, two31 = 2147483648.0Q;
  EXPECT_EQ(a_qtos(&big, 0), 40000); // the caller keeps the low 16 bits (0x9C40)
  EXPECT_EQ(a_qtos(&big, 0) & 0xFFFF, 0x9C40);
  // This has to come before the a_qtoc call, whose invalid flag would stay set and spoil it.
  EXPECT_EQ(mxcsr_flags(), 0u);
  EXPECT_EQ((uint32_t)a_qtoc(&two31, 0), 0x80000000u);
  EXPECT_TRUE(mxcsr_flags() & kIE);
}

TEST(Alternate, WideningToComplexWritesAPositiveZeroImaginaryPart) {
  mxcsr_begin(0);
  struct Case {
    const char *what;
    // The lambdas capture nothing, so they convert to plain function pointers and give routines
    // with different argument types one signature.
    void (*run)(C128 *);
    f128 re;
  } cases[] = {
      {"a_chtocq", [](C128 *r) { a_chtocq(r, -7); }, -7},
      {"a_stocq", [](C128 *r) { a_stocq(r, -5); }, -5},
      {"a_itocq", [](C128 *r) { a_itocq(r, -2000000000); }, -2000000000},
      {"a_jtocq", [](C128 *r) { a_jtocq(r, -(1ll << 62)); }, -(f128)(1ll << 62)},
      {"a_ftocq", [](C128 *r) { a_ftocq(r, 0.5f); }, 0.5Q},
      {"a_dtocq", [](C128 *r) { a_dtocq(r, -0.25); }, -0.25Q},
      {"a_qtocq",
       [](C128 *r) {
         // One third has no exact binary form, so its pattern runs through all the fraction bits
         // and a partial copy would not match.
         const f128 t = 1 / (f128)3;
         a_qtocq(r, &t);
       },
       1 / (f128)3},
  };
  for (const Case &c : cases) {
    C128 r;
    // The fill makes a part that is never written visible. The two zero words checked below also
    // rule out -0, whose high word would be 0x8000000000000000.
    memset(&r, 0xA5, sizeof r);
    c.run(&r);
    EXPECT_TRUE(same_bits(r.re, c.re)) << c.what;
    EXPECT_EQ(hi(r.im), 0u) << c.what;
    EXPECT_EQ(lo(r.im), 0u) << c.what;
  }
  // These two routines read a real and imaginary pair from an array, so here the imaginary part
  // carries a value instead of zero.
  const float cf[2] = {1.5f, -3.0f};
  const double cd[2] = {-0.125, 1e300};
  C128 r;
  a_ctocq(&r, cf);
  EXPECT_TRUE(r.re == 1.5Q && r.im == -3);
  a_cdtocq(&r, cd);
  EXPECT_TRUE(r.re == -0.125Q && r.im == (f128)1e300);
}

// The imaginary part 5 differs from every expected scalar, so reading the wrong part would fail.
// The integer forms must give 2 for 2.7 although the direction is to nearest, which would give 3:
// they truncate.
TEST(Alternate, NarrowingFromComplexUsesTheRealPart) {
  mxcsr_begin(0);
  const C128 c{2.7Q, 5};
  EXPECT_EQ(a_cqtoi(&c), 2);
  // Read straight after the first conversion, because flags accumulate and the later calls could
  // set PE as well.
  EXPECT_TRUE(mxcsr_flags() & kPE);
  EXPECT_EQ(a_cqtoj(&c), 2);
  EXPECT_EQ(a_cqtos(&c), 2);
  EXPECT_EQ(a_cqtoch(&c), 2);
  EXPECT_EQ(a_cqtod(&c), (double)2.7Q);
  EXPECT_EQ(a_cqtof(&c), (float)2.7Q);
  f128 re;
  a_cqtoq(&re, &c);
  EXPECT_TRUE(same_bits(re, c.re));
  float cf[2];
  double cd[2];
  // The pair forms convert both parts, real part first.
  a_cqtoc(cf, &c);
  EXPECT_TRUE(cf[0] == (float)2.7Q && cf[1] == 5.0f);
  a_cqtocd(cd, &c);
  EXPECT_TRUE(cd[0] == (double)2.7Q && cd[1] == 5.0);
}

} // namespace
