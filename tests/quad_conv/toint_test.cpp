// Binary128 to int32/int64 (every rounding code) and uint32/uint64 (truncation) against MPFR's
// integer rounding, with the range tests, the integer indefinite and the flags.
#include <gtest/gtest.h>
#include <signal.h>

#include "quad_conv/quad_mpfr.h"

extern "C" {
// Both signed routines take the operand by address and a rounding code. Results outside the type,
// infinities and NaNs are expected to give the type's minimum value with invalid raised.
int32_t __qtoi(const void *, int);
int64_t __qtoj(const void *, int);
// The unsigned routines take no code. Their expected indefinites have only the top bit set,
// 0x80000000 and 2^63, the same bit patterns as the signed ones.
uint32_t __qtou(const void *);
uint64_t __qtok(const void *);
}

namespace {
using namespace oru::test;

// Rounding codes and what they mean for each routine; codes beyond 0-3 differ between them.
struct Code {
  int code;
  mpfr_rnd_t qtoi, qtoj;
};
// The last three rows lie outside 0-3. There __qtoi is expected to round away from zero and __qtoj
// to truncate, so 2.25 becomes 3 from the first and 2 from the second.
const Code kCodes[] = {{0, MPFR_RNDZ, MPFR_RNDZ}, {1, MPFR_RNDN, MPFR_RNDN}, {2, MPFR_RNDD, MPFR_RNDD},
                       {3, MPFR_RNDU, MPFR_RNDU}, {4, MPFR_RNDA, MPFR_RNDZ}, {-1, MPFR_RNDA, MPFR_RNDZ},
                       {0x7FFFFFFF, MPFR_RNDA, MPFR_RNDZ}};

struct Want {
  // A __qtok result keeps its 64 bits but is read as signed, so 2^64 - 1 is stored as -1.
  int64_t value; // as the routine's return type, widened
  unsigned flags;
};

// MPFR's integer rounding of a, checked against [lo, hi]; invalid gives the indefinite.
Want oracle(Q a, mpfr_rnd_t rnd, const char *lo, const char *hi, int64_t indefinite) {
  // NaNs must leave here, because q_to_mpfr turns every operand with this field into an infinity.
  if (q_field(a) == 0x7FFF) return {indefinite, kIE};
  mpfr_t x, y, bound;
  // 130 bits hold any 113-bit significand and the 20-digit limits exactly, so mpfr_rint is the
  // only step that rounds.
  mpfr_inits2(130, x, y, bound, nullptr);
  q_to_mpfr(x, a);
  mpfr_rint(y, x, rnd);
  // Inexactness is judged on x, since y is an integer whatever the operand was.
  Want w{0, mpfr_integer_p(x) ? 0u : kPE};
  mpfr_set_str(bound, lo, 10, MPFR_RNDN);
  // The limits apply to the rounded integer, not the operand. With an upper limit of 2147483647,
  // the operand 2147483647.5 passes when truncated but fails to nearest, where it becomes 2^31.
  // With a lower limit of 0, -0.5 truncates to -0, which compares equal to 0 and passes.
  bool ok = mpfr_cmp(y, bound) >= 0;
  mpfr_set_str(bound, hi, 10, MPFR_RNDN);
  ok = ok && mpfr_cmp(y, bound) <= 0;
  // Replacing the whole struct also drops kPE, so 2^31 + 0.25 is expected to raise invalid alone.
  // Non-negative results are read as unsigned because they may reach 2^64 - 1, beyond the signed
  // getter's range.
  if (!ok)
    w = {indefinite, kIE};
  else if (mpfr_sgn(y) < 0) w.value = mpfr_get_sj(y, MPFR_RNDN);
  else w.value = int64_t(mpfr_get_uj(y, MPFR_RNDN));
  mpfr_clears(x, y, bound, nullptr);
  return w;
}

std::string show(Q a, int code) {
  char buf[96];
  snprintf(buf, sizeof buf, "q=%016llx:%016llx code %d", (unsigned long long)a.hi, (unsigned long long)a.lo, code);
  return buf;
}

template <typename F> std::pair<int64_t, unsigned> run(F f) { return oru::test::with_flags([&]() -> int64_t { return f(); }); }

// Puts one operand through all four routines. A failed ASSERT returns from this function only, so
// the loops that call it go on to their next operand.
void check(Q a) {
  for (const Code &c : kCodes) {
    // The indefinite is INT32_MIN, sign-extended into the 64-bit value just as the cast of
    // __qtoi's result is.
    const Want wi = oracle(a, c.qtoi, "-2147483648", "2147483647", int32_t(0x80000000u));
    const auto gi = run([&] { return int64_t(__qtoi(&a, c.code)); });
    ASSERT_EQ(gi.first, wi.value) << "qtoi " << show(a, c.code);
    ASSERT_EQ(gi.second, wi.flags) << "qtoi flags " << show(a, c.code);
    const Want wj = oracle(a, c.qtoj, "-9223372036854775808", "9223372036854775807", INT64_MIN);
    const auto gj = run([&] { return __qtoj(&a, c.code); });
    ASSERT_EQ(gj.first, wj.value) << "qtoj " << show(a, c.code);
    ASSERT_EQ(gj.second, wj.flags) << "qtoj flags " << show(a, c.code);
  }
  // Unsigned targets truncate; below 1 in magnitude is 0 for either sign.
  Want wu = oracle(a, MPFR_RNDZ, "0", "4294967295", int64_t(0x80000000u));
  // A uint32_t zero-extends into int64_t, so the indefinite is expected here as +2147483648,
  // unlike the negative one of __qtoi.
  const auto gu = run([&] { return int64_t(__qtou(&a)); });
  ASSERT_EQ(gu.first, wu.value) << "qtou " << show(a, 0);
  ASSERT_EQ(gu.second, wu.flags) << "qtou flags " << show(a, 0);
  Want wk = oracle(a, MPFR_RNDZ, "0", "18446744073709551615", INT64_MIN);
  const auto gk = run([&] { return int64_t(__qtok(&a)); });
  ASSERT_EQ(gk.first, wk.value) << "qtok " << show(a, 0);
  ASSERT_EQ(gk.second, wk.flags) << "qtok flags " << show(a, 0);
}

// v + k/4 as a binary128 (exact), for the values next to the range limits and the ties.
Q quarter(long double v, int k) {
  // mpfr_to_q needs a sum that fits 113 bits. The widest ones here are close to 2^64, and 2^64 -
  // 1/4 takes 66 bits.
  mpfr_t x;
  mpfr_init2(x, 130);
  mpfr_set_ld(x, v, MPFR_RNDN);
  mpfr_t d;
  mpfr_init2(d, 16);
  mpfr_set_si_2exp(d, k, -2, MPFR_RNDN);
  mpfr_add(x, x, d, MPFR_RNDN);
  Q q = mpfr_to_q(x);
  mpfr_clears(x, d, nullptr);
  return q;
}

TEST(QuadToInt, NearTheLimitsAndTies) {
  const long double centres[] = {0.0L, 1.0L, 2.0L, 3.0L, -1.0L, -2.0L, -3.0L, 0x1p31L, -0x1p31L, 0x1p32L, -0x1p32L,
                                 0x1p63L, -0x1p63L, 0x1p64L, -0x1p64L, 0x1p62L, 0x1p30L};
  // Eight quarter steps each way reach two units on both sides of a centre. Around 2 this includes
  // the ties 1.5 and 2.5, which both go to 2 under code 1, and around 2^31 it includes the last
  // value that fits and the first that does not.
  for (long double c : centres)
    for (int k = -8; k <= 8; ++k) check(quarter(c, k));
  // Tiny magnitudes, subnormals, zeros, infinities and NaNs.
  const Q specials[] = {make_q(0, 0, 0), make_q(1, 0, 0), make_q(0, 0, 1), make_q(1, 0, 1),
                        make_q(0, 16383 - 19, 0), make_q(0, 16383 - 20, 5), make_q(1, 16383 - 30, 1),
                        make_q(0, 0x7FFF, 0), make_q(1, 0x7FFF, 0), make_q(0, 0x7FFF, u128(1) << 111),
                        make_q(1, 0x7FFF, 1), make_q(0, 0x7FFE, 0)};
  // The tiny positive values give 0 or, when rounded up or away from zero, 1, with inexact raised.
  // Field 0x7FFE is the largest finite exponent, so that value is invalid for every target.
  for (Q a : specials) check(a);
}

TEST(QuadToInt, RandomValues) {
  QGen gen(21);
  // Exponents run from -32 to 64, from far below 1 to past the limits of all four targets.
  for (int i = 0; i < 6000 * kScale; ++i) check(gen.around(16383 + 16, 48));
  // Exponents from -6 to 6 keep the integers small, so nearly all of the fraction is left to
  // decide the rounding.
  for (int i = 0; i < 500 * kScale; ++i) check(gen.around(16383, 6));
}

TEST(QuadToInt, DocumentedCases) {
  auto q = [](long double v) { return quarter(v, 0); };
  struct Row {
    long double v;
    int code;
    int32_t want;
    unsigned flags;
  } rows[] = {{2.5L, 1, 2, kPE},          {3.5L, 1, 4, kPE},  {-2.5L, 2, -3, kPE},
              {-2.5L, 3, -2, kPE},        {-0.5L, 0, 0, kPE}, {0x1p31L, 0, int32_t(0x80000000u), kIE},
              {-0x1p31L, 0, INT32_MIN, 0}};
  // These answers are literals and do not depend on the MPFR oracle. 2.5 and 3.5 going to 2 and 4
  // shows ties to even, and -2.5 going to -3 and -2 tells rounding down from rounding up.
  for (const Row &r : rows) {
    const Q a = q(r.v);
    const auto g = run([&] { return int64_t(__qtoi(&a, r.code)); });
    EXPECT_EQ(g.first, r.want) << double(r.v) << " code " << r.code;
    EXPECT_EQ(g.second, r.flags) << double(r.v) << " code " << r.code;
  }
  const Q near = quarter(0x1p63L, -2); // 2^63 - 0.5
  // The tie lies between 2^63 - 1, which is odd, and 2^63, so nearest picks 2^63 and leaves the
  // range. Truncating the same operand stays at INT64_MAX and is merely inexact.
  EXPECT_EQ(run([&] { return __qtoj(&near, 1); }), std::make_pair(INT64_MIN, unsigned(kIE)));
  EXPECT_EQ(run([&] { return __qtoj(&near, 0); }), std::make_pair(INT64_MAX, unsigned(kPE)));
  const Q m1 = q(-1.0L), two32 = q(0x1p32L), two64 = q(0x1p64L), m05 = q(-0.5L), max64 = quarter(0x1p64L, -4);
  // -0.5 truncates to zero and is in range, while -1 is the first negative integer that is not.
  EXPECT_EQ(run([&] { return int64_t(__qtou(&m05)); }), std::make_pair(int64_t(0), unsigned(kPE)));
  EXPECT_EQ(run([&] { return int64_t(__qtou(&m1)); }), std::make_pair(int64_t(0x80000000u), unsigned(kIE)));
  EXPECT_EQ(run([&] { return int64_t(__qtou(&two32)); }), std::make_pair(int64_t(0x80000000u), unsigned(kIE)));
  // max64 is 2^64 - 1, the largest value that fits. It converts exactly, and its 64 one bits read
  // as -1.
  EXPECT_EQ(run([&] { return int64_t(__qtok(&max64)); }), std::make_pair(int64_t(-1), 0u));
  EXPECT_EQ(run([&] { return int64_t(__qtok(&two64)); }), std::make_pair(INT64_MIN, unsigned(kIE)));
}

// An unmasked exception traps in the raising helper, as a hardware operation would.
TEST(QuadToIntDeathTest, UnmaskedExceptionsTrap) {
  // This style runs the test binary again for the child instead of carrying on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Q nan = make_q(0, 0x7FFF, u128(1) << 111), fraction = quarter(0.25L, 0);
  // The signal and MXCSR changes happen in the child only. If the conversion returned, the
  // statement would end without the signal and the test would fail.
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_DFL); // not the sanitizer runtime's report-and-exit
        _mm_setcsr(0x1F80 & ~0x80u); // invalid unmasked
        __qtoi(&nan, 0);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  // 0.25 truncates to 0 and raises inexact alone, so no other exception can be the one that traps.
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_DFL); // not the sanitizer runtime's report-and-exit
        _mm_setcsr(0x1F80 & ~0x1000u); // inexact unmasked
        __qtoj(&fraction, 0);
      },
      ::testing::KilledBySignal(SIGFPE), "");
}

} // namespace
