// 128-bit integer conversions against MPFR/GMP: truncation with invalid and inexact into the
// integers (every source type), correct rounding in the four MXCSR directions without any flag out
// of them (every target type).
#include <gmp.h>
#include <gtest/gtest.h>

#include "quad_conv/quad_mpfr.h"
#include "quad_conv/x87_shim.h"

using u128 = unsigned __int128;
using s128 = __int128;

// The conversions are declared by the public header (128-bit results in RAX:RDX).

namespace {
using namespace oru::test;

// Only bit 127 set. Unsigned 2^127 is a valid result with these same bits, so there the expected
// flags alone tell a good conversion from an invalid one.
constexpr u128 kIndefinite = u128(1) << 127;

// Word order -1 puts the low half first, matching w. The result is never negative; round_int
// applies the sign itself.
void mpz_set_u128(mpz_t z, u128 v) {
  const uint64_t w[2] = {uint64_t(v), uint64_t(v >> 64)};
  mpz_import(z, 2, -1, 8, 0, 0, w);
}
u128 mpz_get_u128(const mpz_t z) { // z mod 2^128
  mpz_t m;
  mpz_init(m);
  // The floor remainder is non-negative even for negative z, which yields two's complement: -3
  // becomes 2^128 - 3.
  mpz_fdiv_r_2exp(m, z, 128);
  // mpz_export writes no words for zero and only one for values below 2^64, so both words must
  // start at zero.
  uint64_t w[2] = {0, 0};
  mpz_export(w, nullptr, -1, 8, 0, 0, m);
  mpz_clear(m);
  return (u128(w[1]) << 64) | w[0];
}

std::string hex128(u128 v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%016llx%016llx", (unsigned long long)(v >> 64), (unsigned long long)v);
  return buf;
}

// ---- floating to integer ---------------------------------------------------------------------

struct Want {
  // Result bits, two's complement for the signed forms; compared as a whole together with the
  // exact flag set.
  u128 value;
  unsigned flags;
};

// Truncation of the exact value x (finite) with the documented range rules; inf/NaN pass `special`.
Want truncate_oracle(const mpfr_t x, bool is_signed, bool special) {
  // x is not read here, so callers may leave it unset, or holding an earlier value, when they pass
  // special.
  if (special) return {kIndefinite, kIE};
  mpz_t z, lim;
  mpz_inits(z, lim, nullptr);
  // Truncation comes before the range test, so -0.5 becomes 0 and is accepted as unsigned with
  // kPE, while -1 stays negative and is refused.
  mpfr_get_z(z, x, MPFR_RNDZ);
  const unsigned inexact = mpfr_integer_p(x) ? 0u : unsigned(kPE);
  mpz_set_ui(lim, 1);
  mpz_mul_2exp(lim, lim, is_signed ? 127 : 128);
  // The signed test is on the magnitude, so -2^127 counts as out of range although 128 bits could
  // hold it. The unsigned range is 0 to 2^128 - 1.
  bool ok = is_signed ? mpz_cmpabs(z, lim) < 0 : (mpz_sgn(z) >= 0 && mpz_cmp(z, lim) < 0);
  // An out-of-range value reports kIE alone; the inexact flag worked out above is dropped even if
  // x had a fraction.
  Want w = ok ? Want{mpz_get_u128(z), inexact} : Want{kIndefinite, kIE};
  mpz_clears(z, lim, nullptr);
  return w;
}

// The lambda's explicit u128 return turns signed results into the same bit pattern, so one
// comparison serves both forms.
template <typename F> std::pair<u128, unsigned> run(F f) { return oru::test::with_flags([&]() -> u128 { return f(); }); }

// Only `call` runs inside run(); `want` is evaluated outside it, once for the value and again for
// the flags, so the oracle's arithmetic cannot disturb the flags being checked. A braced Want
// argument needs its own parentheses, or its comma would split the macro's arguments. The ASSERTs
// return from the enclosing function, which must therefore be void.
#define EXPECT_CONV(call, want, what)                                                                  \
  do {                                                                                                 \
    const auto got_ = run([&] { return call; });                                                       \
    ASSERT_EQ(hex128(got_.first), hex128((want).value)) << what;                                       \
    ASSERT_EQ(got_.second, (want).flags) << what << " flags";                                          \
  } while (0)

// Every direction of the truncating conversions from one value of each source type.
void check_double(double d) {
  mpfr_t x;
  // 64 bits hold any double or float exactly, so MPFR_RNDN below never rounds and the oracle sees
  // the true input.
  mpfr_init2(x, 64);
  // Infinity minus itself and NaN minus itself are both NaN, which compares unequal to 0; a finite
  // value gives 0.
  const bool special = !(d - d == 0);
  if (!special) mpfr_set_d(x, d, MPFR_RNDN);
  EXPECT_CONV(__dton(d), truncate_oracle(x, false, special), "dton " << d);
  EXPECT_CONV(__dtom(d), truncate_oracle(x, true, special), "dtom " << d);
  const float f = float(d);
  // The float needs its own test because narrowing can overflow: 0x1p200 is a finite double but an
  // infinite float.
  const bool fspecial = !(f - f == 0);
  if (!fspecial) mpfr_set_flt(x, f, MPFR_RNDN);
  EXPECT_CONV(__fton(f), truncate_oracle(x, false, fspecial), "fton " << f);
  EXPECT_CONV(__ftom(f), truncate_oracle(x, true, fspecial), "ftom " << f);
  mpfr_clear(x);
}

void check_long_double(long double v) {
  mpfr_t x;
  // 64 bits is the full x87 significand, so the value is carried over exactly.
  mpfr_init2(x, 64);
  const bool special = !(v - v == 0);
  if (!special) mpfr_set_ld(x, v, MPFR_RNDN);
  EXPECT_CONV(__lton(v), truncate_oracle(x, false, special), "lton " << double(v));
  EXPECT_CONV(__ltom(v), truncate_oracle(x, true, special), "ltom " << double(v));
  mpfr_clear(x);
}

void check_quad(Q a) {
  mpfr_t x;
  mpfr_init2(x, 128);
  // An all-ones exponent field covers both infinities and NaNs.
  const bool special = q_field(a) == 0x7FFF;
  if (!special) q_to_mpfr(x, a);
  EXPECT_CONV(__qton(&a), truncate_oracle(x, false, special), "qton " << std::hex << a.hi << ":" << a.lo);
  EXPECT_CONV(__qtom(&a), truncate_oracle(x, true, special), "qtom " << std::hex << a.hi << ":" << a.lo);
  mpfr_clear(x);
}

TEST(Int128FromFloating, LimitsAndRandomValues) {
  std::mt19937_64 rng(7);
  std::vector<double> ds = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, -3.75, 0x1p-1074, 0x1p127, -0x1p127, 0x1p128,
                            0x1p128 - 0x1p75, -0x1p127 - 0x1p74, 0x1p127 - 0x1p74, 0x1p200,
                            __builtin_inf(), -__builtin_inf(), __builtin_nan(""), 0x1p52 + 0.5, 0x1p53,
                            0x1p63, -0x1p63, 0x1p63 - 0x1p10, -0x1p63 + 0x1p10, 0x1p63 + 0x1p11, -0x1p-1022};
  for (int i = 0; i < 4000 * kScale; ++i) {
    // m lies in [0.5, 1.5) and is scaled by 2^-8 to 2^131, so the values run from pure fractions
    // to beyond both integer limits.
    const double m = double(rng() >> 11) * 0x1p-53 + 0.5;
    ds.push_back((rng() & 1 ? -1 : 1) * std::ldexp(m, int(rng() % 140) - 8));
  }
  for (double d : ds) check_double(d);
  std::vector<long double> ls = {0.0L, -0.0L, 0.75L, 1.0L, -1.0L, 0x1p127L, -0x1p127L, 0x1p128L, 0x1p128L - 0x1p64L,
                                 -0x1p127L + 0x1p63L, __builtin_infl(), __builtin_nanl(""), 0x1p-16445L};
  for (int i = 0; i < 4000 * kScale; ++i) {
    // Forcing the top bit keeps m in [0.5, 1) with all 64 significand bits in use, more than a
    // double could carry.
    const long double m = (long double)(rng() | 1ull << 63) * 0x1p-64L;
    ls.push_back((rng() & 1 ? -1 : 1) * std::ldexp(m, int(rng() % 140) - 8));
  }
  for (long double l : ls) check_long_double(l);
  QGen gen(8);
  // The exponent field is biased by 16383 and the fraction has 112 bits, so field 16383 + 127 with
  // all fraction bits set is 2^128 - 2^15, the largest binary128 value below 2^128.
  std::vector<Q> qs = {make_q(1, 16382, 0) /* -0.5 */, make_q(1, 16383, 0), make_q(0, 16383 + 127, ~u128(0) >> 16),
                       make_q(0, 16383 + 128, 0), make_q(0, 16383 + 126, ~u128(0) >> 16), make_q(1, 16383 + 127, 0),
                       make_q(0, 0x7FFF, 0), make_q(1, 0x7FFF, 1), make_q(0, 0, 1), make_q(0, 16383 + 112, 7)};
  for (int i = 0; i < 6000 * kScale; ++i) qs.push_back(gen.around(16383 + 64, 70));
  for (Q a : qs) check_quad(a);
}

TEST(Int128FromFloating, DocumentedCases) {
  // The expected results here are written out as constants, so these cases also hold the
  // conversions to account independently of truncate_oracle.
  const Q m05 = make_q(1, 16382, 0), m1 = make_q(1, 16383, 0), big = make_q(0, 16383 + 127, ~u128(0) >> 16),
          two128 = make_q(0, 16383 + 128, 0), sbig = make_q(0, 16383 + 126, ~u128(0) >> 16),
          min127 = make_q(1, 16383 + 127, 0);
  EXPECT_CONV(__qton(&m05), (Want{0, kPE}), "qton(-0.5)");
  EXPECT_CONV(__qton(&m1), (Want{kIndefinite, kIE}), "qton(-1)");
  EXPECT_CONV(__qton(&big), (Want{~u128(0) << 15, 0}), "qton(2^128 - 2^15)");
  EXPECT_CONV(__qton(&two128), (Want{kIndefinite, kIE}), "qton(2^128)");
  EXPECT_CONV(__qtom(&sbig), (Want{(u128(1) << 127) - (u128(1) << 14), 0}), "qtom(2^127 - 2^14)");
  EXPECT_CONV(__qtom(&min127), (Want{kIndefinite, kIE}), "qtom(-2^127)");
  EXPECT_CONV(__dtom(-3.75), (Want{u128(s128(-3)), kPE}), "dtom(-3.75)");
  EXPECT_CONV(__fton(__builtin_nanf("")), (Want{kIndefinite, kIE}), "fton(NaN)");
}

// DAZ reads a subnormal as zero in the processor's own conversions; here it changes nothing.
// (with_flags keeps DAZ and clears it afterwards.)
TEST(Int128FromFloating, SubnormalsWithDaz) {
  // Must be called again before each conversion, since with_flags clears DAZ on the way out. The
  // expected kPE is what shows the subnormal was seen: a true zero would convert to 0 exactly,
  // with no flag.
  const auto daz = [] { _mm_setcsr(_mm_getcsr() | oru::mxcsr::kDaz); };
  for (double d : {0x1p-1074, -0x1p-1050}) {
    daz();
    EXPECT_CONV(__dtom(d), (Want{0, kPE}), "dtom " << d);
    daz();
    EXPECT_CONV(__dton(d), (Want{0, kPE}), "dton " << d);
  }
  for (float f : {0x1p-149f, -0x1p-130f}) {
    daz();
    EXPECT_CONV(__ftom(f), (Want{0, kPE}), "ftom " << f);
    daz();
    EXPECT_CONV(__fton(f), (Want{0, kPE}), "fton " << f);
  }
}

// ---- integer to floating ---------------------------------------------------------------------

// MPFR's rounding of the integer v to target t in direction rnd (overflow to infinity or the
// largest finite value as the direction says).
void round_int(mpfr_t y, u128 mag, bool neg, mpfr_rnd_t rnd, Target t) {
  mpz_t z;
  mpz_init(z);
  mpz_set_u128(z, mag);
  if (neg) mpz_neg(z, z);
  mpfr_t x;
  // Wide enough for any 128-bit magnitude, so mpfr_set_z is exact and the value is rounded just
  // once, by mpfr_round_format.
  mpfr_init2(x, 129);
  mpfr_set_z(x, z, MPFR_RNDN);
  mpfr_round_format(y, x, rnd, t);
  mpfr_clear(x);
  mpz_clear(z);
}

// Comparing representations tells -0 from +0, which == would not.
template <typename T> uint64_t bits(T v) {
  if constexpr (sizeof(T) == 4) return __builtin_bit_cast(uint32_t, v);
  if constexpr (sizeof(T) == 8) return __builtin_bit_cast(uint64_t, v);
}

void check_to_floating(u128 v) {
  for (const Direction &dir : kDirections) {
    for (bool is_signed : {false, true}) {
      const bool neg = is_signed && s128(v) < 0;
      // Unsigned negation wraps, so v = 2^127 gives magnitude 2^127, where negating it as s128
      // would overflow.
      const u128 mag = neg ? 0 - v : v;
      const uint64_t lo = uint64_t(v), hi = uint64_t(v >> 64);
      const char *form = is_signed ? "signed " : "unsigned ";
      mpfr_t yf, yd, yl, yq;
      // Each precision equals its target's significand width, so reading the results back with
      // MPFR_RNDN further down has nothing left to round.
      mpfr_init2(yf, 24);
      mpfr_init2(yd, 53);
      mpfr_init2(yl, 64);
      mpfr_init2(yq, 113);
      round_int(yf, mag, neg, dir.mpfr, kTFloat);
      round_int(yd, mag, neg, dir.mpfr, kTDouble);
      round_int(yl, mag, neg, dir.mpfr, kTExtended);
      round_int(yq, mag, neg, dir.mpfr, kTQuad);

      // The oracle's work is finished before this point and the comparisons wait until after
      // mxcsr_restore, so only the conversions run in the chosen direction and add to the flags.
      mxcsr_begin(dir.rc);
      const float f = is_signed ? __mtof(lo, hi) : __ntof(lo, hi);
      const double d = is_signed ? __mtod(lo, hi) : __ntod(lo, hi);
      x87_reset();
      // The long double comes back on the x87 stack; the volatile store takes it off before
      // x87_state looks at what is left.
      volatile long double l = is_signed ? __mtol(lo, hi) : __ntol(lo, hi);
      const X87State st = x87_state();
      // The filler makes a conversion that fails to write its result show up in the comparison.
      Q q{0xBAD, 0xBAD};
      (is_signed ? __mtoq : __ntoq)(&q, lo, hi);
      // One read covers all the conversions since mxcsr_begin, so a flag raised by any of them
      // fails the check without naming which.
      const unsigned flags = mxcsr_flags();
      mxcsr_restore();

      const std::string what = std::string(form) + hex128(v) + " " + dir.name;
      ASSERT_EQ(bits(f), bits(mpfr_get_flt(yf, MPFR_RNDN))) << "to float " << what;
      ASSERT_EQ(bits(d), bits(mpfr_get_d(yd, MPFR_RNDN))) << "to double " << what;
      const long double wl = mpfr_get_ld(yl, MPFR_RNDN), gl = l;
      // Only the 10 bytes of the extended format are compared; the rest of a long double is
      // padding with no defined content.
      ASSERT_EQ(memcmp(&gl, &wl, 10), 0) << "to long double " << what;
      ASSERT_TRUE(x87_clean(st)) << "x87 stack " << what;
      ASSERT_EQ(q, mpfr_to_q(yq)) << "to binary128 " << what;
      ASSERT_EQ(flags, 0u) << "flags " << what;
      mpfr_clears(yf, yd, yl, yq, nullptr);
    }
  }
}

TEST(Int128ToFloating, LimitsAndRandomValues) {
  // 2^24 + 1, 2^53 + 1 and 2^113 + 1 lie halfway between neighbours in float, double and
  // binary128, and go down to even in nearest mode; 2^113 + 3 is a tie that goes up, to 2^113 + 4.
  // ~0 << 104 is 2^128 - 2^104, the largest finite float.
  std::vector<u128> vs = {0, 1, ~u128(0), u128(1) << 127, (u128(1) << 127) - 1, (u128(1) << 53) + 1,
                          (u128(1) << 113) + 1, (u128(1) << 113) + 3, (u128(1) << 64) - 1, (u128(1) << 64) + 1,
                          (u128(1) << 24) + 1, ~u128(0) << 104, ~u128(0) >> 1 << 40};
  std::mt19937_64 rng(9);
  for (int i = 0; i < 3000 * kScale; ++i) {
    u128 v = (u128(rng()) << 64) | rng();
    // The random shift spreads the values over every bit length instead of leaving nearly all of
    // them close to 2^128.
    v >>= rng() % 128;
    if (i % 3 == 0) v |= (u128(1) << (rng() % 128)) - 1; // runs of ones: carries in every target
    if (i % 5 == 0) v = 0 - v;                            // negative for the signed forms
    vs.push_back(v);
  }
  for (u128 v : vs) check_to_floating(v);
}

TEST(Int128ToFloating, DocumentedCases) {
  const u128 max = ~u128(0);
  // Indexed by the MXCSR rounding field: nearest, down, up, toward zero. 2^128 - 1 exceeds the
  // largest finite float, so nearest and up give infinity and the other two stay finite.
  const float ntof_max[4] = {__builtin_inff(), 0x1.fffffep127f, __builtin_inff(), 0x1.fffffep127f};
  const double ntod_53[4] = {0x1p53, 0x1p53, 0x1p53 + 2, 0x1p53};
  for (const Direction &dir : kDirections) {
    mxcsr_begin(dir.rc);
    EXPECT_EQ(__ntof(uint64_t(max), uint64_t(max >> 64)), ntof_max[dir.rc]) << dir.name;
    EXPECT_EQ(__ntod((1ull << 53) + 1, 0), ntod_53[dir.rc]) << dir.name;
    // -2^127 is a power of two and so exact in every direction: sign 1, exponent field 254,
    // fraction 0.
    EXPECT_EQ(bits(__mtof(0, 1ull << 63)), 0xFF000000u) << dir.name;
    EXPECT_EQ(mxcsr_flags(), 0u) << dir.name;
  }
  mxcsr_restore();
  Q q;
  __mtoq(&q, ~0ull, ~0ull);
  EXPECT_EQ(q, make_q(1, 16383, 0));
  // The high word 2^49 stands for 2^113, so the input is 2^113 + 1, a tie that goes to the even
  // 2^113.
  __ntoq(&q, 1, 1ull << 49);
  EXPECT_EQ(q, make_q(0, 16383 + 113, 0));
}

// Nothing is raised out of the integers, so nothing traps either, even with every exception
// unmasked and the result inexact or beyond float's range.
TEST(Int128ToFloating, NoTrapWithExceptionsUnmasked) {
  const u128 vs[] = {~u128(0), (u128(1) << 113) + 1, (u128(1) << 53) + 1, u128(0) - 3, 12345};
  for (const Direction &dir : kDirections) {
    for (u128 v : vs) {
      // The rounding field sits at bit 13; leaving the rest zero clears the flags as well as the
      // mask bits, so an SSE exception would kill the test with a signal.
      _mm_setcsr(dir.rc << 13); // all exceptions unmasked
      volatile float f = __ntof(uint64_t(v), uint64_t(v >> 64));
      volatile double d = __mtod(uint64_t(v), uint64_t(v >> 64));
      volatile long double l = __ntol(uint64_t(v), uint64_t(v >> 64));
      Q q;
      __mtoq(&q, uint64_t(v), uint64_t(v >> 64));
      const unsigned flags = mxcsr_flags();
      // The masks are restored before EXPECT_EQ, so the test framework's own code never runs with
      // exceptions unmasked.
      mxcsr_restore();
      (void)f;
      (void)d;
      (void)l;
      EXPECT_EQ(flags, 0u) << dir.name;
    }
  }
}

} // namespace
