// The SSE2 64-bit integer helpers against MPFR in all four rounding directions, flags included.
// The double forms must be correctly rounded; the float forms must round exactly twice (to 53 bits,
// then to 24), both in the MXCSR direction.
#include <emmintrin.h>
#include <gtest/gtest.h>
#include <mpfr.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "support/machine.h"
#include "support/mpfr_rounding.h"

extern "C" {
double __cvti64todp_sse2(__m128i x);
double __cvtu64todp_sse2(__m128i x);
float __cvti64tosp_sse2(__m128i x);
float __cvtu64tosp_sse2(__m128i x);
}

namespace {
using namespace oru::test;

struct Expect {
  double d;
  float f;
  unsigned dflags, fflags;
  float correct;      // the single, correct rounding to float
  bool float_midpoint; // the double sum lies exactly halfway between two floats
};

// The oracle: x rounded to 53 bits, and that result rounded again to 24 bits.
Expect oracle(uint64_t bits, bool is_signed, mpfr_rnd_t rnd) {
  mpfr_t x, d, f;
  mpfr_inits2(64, x, nullptr);
  mpfr_init2(d, 53);
  mpfr_init2(f, 24);
  if (is_signed)
    mpfr_set_sj(x, (intmax_t)(int64_t)bits, MPFR_RNDN);
  else
    mpfr_set_uj(x, (uintmax_t)bits, MPFR_RNDN);
  int t1 = mpfr_set(d, x, rnd);
  int t2 = mpfr_set(f, d, rnd);
  Expect e{mpfr_get_d(d, MPFR_RNDN), mpfr_get_flt(f, MPFR_RNDN), t1 ? kPE : 0u, (t1 || t2) ? kPE : 0u, 0, false};
  mpfr_t c, m;
  mpfr_init2(c, 24);
  mpfr_init2(m, 25);
  mpfr_set(c, x, rnd);
  e.correct = mpfr_get_flt(c, MPFR_RNDN);
  // A midpoint needs exactly 25 significant bits.
  e.float_midpoint = mpfr_set(m, d, MPFR_RNDN) == 0 && mpfr_set(c, d, MPFR_RNDN) != 0;
  mpfr_clears(x, d, f, c, m, nullptr);
  return e;
}

uint32_t bits_of(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
uint64_t bits_of(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }

int double_rounding_cases = 0;

void check(uint64_t v) {
  // Garbage in the upper half of the register must not matter.
  const __m128i x = _mm_set_epi64x((long long)0xDEADBEEFCAFEF00Dull, (long long)v);
  for (const Direction &dir : kDirections) {
    for (bool is_signed : {false, true}) {
      const Expect e = oracle(v, is_signed, dir.mpfr);
      mxcsr_begin(dir.rc);
      double d = is_signed ? __cvti64todp_sse2(x) : __cvtu64todp_sse2(x);
      unsigned df = mxcsr_flags();
      mxcsr_begin(dir.rc);
      float f = is_signed ? __cvti64tosp_sse2(x) : __cvtu64tosp_sse2(x);
      unsigned ff = mxcsr_flags();
      mxcsr_restore();
      const char *form = is_signed ? "signed" : "unsigned";
      ASSERT_EQ(bits_of(d), bits_of(e.d)) << form << " double of 0x" << std::hex << v << " " << dir.name;
      ASSERT_EQ(df, e.dflags) << form << " double flags of 0x" << std::hex << v << " " << dir.name;
      ASSERT_EQ(bits_of(f), bits_of(e.f)) << form << " float of 0x" << std::hex << v << " " << dir.name;
      ASSERT_EQ(ff, e.fflags) << form << " float flags of 0x" << std::hex << v << " " << dir.name;
      // The two roundings part from the correct one only in round to nearest, and only where the
      // first lands on a float halfway point.
      if (bits_of(f) != bits_of(e.correct)) {
        ASSERT_EQ(dir.rc, 0u) << form << " 0x" << std::hex << v;
        ASSERT_TRUE(e.float_midpoint) << form << " 0x" << std::hex << v;
        ++double_rounding_cases;
      }
    }
  }
}

TEST(CvtInt64, BoundaryValues) {
  const uint64_t table[] = {0,
                            1,
                            ~0ull,                     // 2^64 - 1 / -1
                            1ull << 63,                // 2^63 / -2^63
                            (1ull << 63) - 1,
                            0x80000000ull,             // only bit 31: the low-half correction
                            0xFFFFFFFFull,
                            0x100000000ull,
                            0xFFFFFFFF00000000ull,
                            0xFFFFFFFF80000000ull,
                            (1ull << 53) + 1,          // nearest ties to even; up gives 2^53 + 2
                            (1ull << 53) + 3,
                            (1ull << 60) + (1ull << 36) + 1,  // double rounding onto a float tie
                            (1ull << 24) + 1,
                            0x8000000080000000ull,
                            0x7FFFFFFFFFFFFC00ull,
                            0x7FFFFFFFFFFFFE00ull};
  for (uint64_t v : table) {
    check(v);
    check(-v);
  }
}

TEST(CvtInt64, RandomValuesOfEveryLength) {
  std::mt19937_64 rng(64);
  const bool emulated = oru::test::emulated();
  const int per_length = (emulated ? 20 : 300) * kScale;
  double_rounding_cases = 0;
  for (int len = 1; len <= 64; ++len)
    for (int i = 0; i < per_length; ++i) {
      uint64_t v = rng() >> (64 - len) | (1ull << (len - 1));
      check(v);
      if (len > 54) {
        // A float halfway point in the top 25 bits, then bits that only the first rounding sees.
        const int low = len - 53; // bits below the double's last place
        const uint64_t top = (v >> (len - 25)) | 1;
        check((top << (len - 25)) | (rng() & ((1ull << low) - 1)));
      }
    }
  // The shapes drawn reach the departure from correct rounding, or the check above proves little.
  if (!emulated) {
    EXPECT_GT(double_rounding_cases, 0);
  }
}

// The documented departure from correct rounding, and what a single rounding would have given.
TEST(CvtInt64, FloatFormsRoundTwice) {
  const uint64_t v = (1ull << 60) + (1ull << 36) + 1;
  mxcsr_begin(0);
  const float twice = __cvtu64tosp_sse2(_mm_cvtsi64_si128((long long)v));
  const float twice_signed = __cvti64tosp_sse2(_mm_cvtsi64_si128((long long)v));
  mxcsr_restore();
  EXPECT_EQ(twice, 0x1p60f);
  EXPECT_EQ(twice_signed, 0x1p60f);
  mpfr_t x;
  mpfr_init2(x, 24);
  mpfr_set_uj(x, v, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_flt(x, MPFR_RNDN), 0x1p60f + 0x1p37f);
  mpfr_clear(x);
}

TEST(CvtInt64, DocumentedValues) {
  mxcsr_begin(0);
  EXPECT_EQ(__cvtu64todp_sse2(_mm_cvtsi64_si128(-1)), 0x1p64);
  EXPECT_EQ(mxcsr_flags(), kPE);
  mxcsr_begin(0);
  EXPECT_EQ(__cvti64todp_sse2(_mm_cvtsi64_si128(-1)), -1.0);
  EXPECT_EQ(__cvti64todp_sse2(_mm_cvtsi64_si128(INT64_MIN)), -0x1p63);
  EXPECT_EQ(__cvtu64todp_sse2(_mm_cvtsi64_si128(INT64_MIN)), 0x1p63);
  EXPECT_EQ(__cvtu64todp_sse2(_mm_cvtsi64_si128(0x80000000ll)), 2147483648.0);
  EXPECT_EQ(mxcsr_flags(), 0u);
  mxcsr_begin(2);
  EXPECT_EQ(__cvtu64todp_sse2(_mm_cvtsi64_si128((1ll << 53) + 1)), 0x1p53 + 2);
  mxcsr_restore();
}

} // namespace
