// Binary128 to double, float and x87 extended against MPFR, in all four MXCSR directions, with the
// exact flags: overflow, after-rounding underflow (UE with PE), inexact; NaN payloads truncated.
#include <gtest/gtest.h>

#include "quad_conv/quad_mpfr.h"
#include "quad_conv/x87_shim.h"

extern "C" {
double __qtod(const void *);
float __qtof(const void *);
long double __qtol(const void *);
}

namespace {
using namespace oru::test;

struct Ld {
  uint64_t sig;
  uint16_t se;
  bool operator==(const Ld &o) const { return sig == o.sig && se == o.se; }
};
Ld ld_bits(long double v) {
  Ld r;
  memcpy(&r.sig, &v, 8);
  memcpy(&r.se, reinterpret_cast<const char *>(&v) + 8, 2);
  return r;
}
std::ostream &operator<<(std::ostream &os, const Ld &v) { return os << std::hex << v.se << ":" << v.sig; }

// The expected result of one narrowing, from MPFR, and the flags.
template <typename T> struct Want {
  T value;
  unsigned flags;
};
template <typename T> Want<T> oracle(Q a, Target t, mpfr_rnd_t rnd) {
  mpfr_t x, y;
  mpfr_init2(x, 128);
  mpfr_init2(y, t.prec);
  q_to_mpfr(x, a);
  const unsigned f = mpfr_round_format(y, x, rnd, t);
  Want<T> w;
  if constexpr (std::is_same_v<T, double>) w.value = mpfr_get_d(y, MPFR_RNDN);
  if constexpr (std::is_same_v<T, float>) w.value = mpfr_get_flt(y, MPFR_RNDN);
  if constexpr (std::is_same_v<T, long double>) w.value = mpfr_get_ld(y, MPFR_RNDN);
  w.flags = f;
  mpfr_clears(x, y, nullptr);
  return w;
}

std::string show(Q a, const Direction &d) {
  char buf[96];
  snprintf(buf, sizeof buf, "q=%016llx:%016llx %s", (unsigned long long)a.hi, (unsigned long long)a.lo, d.name);
  return buf;
}

void check(Q a) {
  for (const Direction &dir : kDirections) {
    {
      const Want<double> w = oracle<double>(a, kTDouble, dir.mpfr);
      mxcsr_begin(dir.rc);
      const double got = __qtod(&a);
      const unsigned f = mxcsr_flags();
      mxcsr_restore();
      ASSERT_EQ(__builtin_bit_cast(uint64_t, got), __builtin_bit_cast(uint64_t, w.value)) << "qtod " << show(a, dir);
      ASSERT_EQ(f, w.flags) << "qtod flags " << show(a, dir);
    }
    {
      const Want<float> w = oracle<float>(a, kTFloat, dir.mpfr);
      mxcsr_begin(dir.rc);
      const float got = __qtof(&a);
      const unsigned f = mxcsr_flags();
      mxcsr_restore();
      ASSERT_EQ(__builtin_bit_cast(uint32_t, got), __builtin_bit_cast(uint32_t, w.value)) << "qtof " << show(a, dir);
      ASSERT_EQ(f, w.flags) << "qtof flags " << show(a, dir);
    }
    {
      const Want<long double> w = oracle<long double>(a, kTExtended, dir.mpfr);
      mxcsr_begin(dir.rc);
      x87_reset();
      volatile long double got = __qtol(&a);
      const X87State st = x87_state();
      const unsigned f = mxcsr_flags();
      mxcsr_restore();
      ASSERT_TRUE(x87_clean(st)) << "qtol left the x87 stack dirty";
      ASSERT_EQ(ld_bits(got), ld_bits(w.value)) << "qtol " << show(a, dir);
      ASSERT_EQ(f, w.flags) << "qtol flags " << show(a, dir);
    }
  }
}

TEST(QuadNarrow, BoundaryValues) {
  const u128 kAll = (u128(1) << 112) - 1;
  std::vector<Q> cases = {
      make_q(0, 0, 0), make_q(1, 0, 0), make_q(0, 0, 1), make_q(1, 0, kAll), make_q(0, 0x7FFF, 0),
      make_q(1, 0x7FFF, 0), make_q(0, 0x7FFE, kAll), make_q(1, 0x7FFE, kAll), make_q(0, 0x3FFF, 0),
      make_q(0, 0x3FFF, 1),                      // 1 + 2^-112: inexact everywhere
      make_q(0, 0x3FFF, u128(1) << 59),          // a double tie
      make_q(0, 0x3FFF, (u128(3) << 59)),        // a double tie, odd
      make_q(0, 0x3FFF, u128(1) << 88),          // a float tie
      make_q(0, 0x3FFF, u128(1) << 48),          // an extended tie
  };
  // Each target's limits: largest finite, just above it, smallest normal, just below it, the
  // subnormal range and below it.
  for (long e : {1023L, 1024L, -1022L, -1023L, -1074L, -1075L, -1076L, 127L, 128L, -126L, -127L, -149L, -150L,
                 -151L, 16383L, -16382L, -16383L, -16445L, -16446L}) {
    for (u128 frac : {u128(0), kAll, kAll ^ 1, kAll << 50 & kAll, kAll << 80 & kAll, u128(1) << 111,
                      (u128(1) << 111) | 1, kAll >> 1, u128(1) << 59, u128(1) << 88}) {
      const long field = e + 16383;
      if (field < 1 || field > 0x7FFE) continue;
      cases.push_back(make_q(0, unsigned(field), frac));
      cases.push_back(make_q(1, unsigned(field), frac));
    }
  }
  for (Q a : cases) check(a);
}

TEST(QuadNarrow, RandomValuesNearEveryRange) {
  QGen gen(11);
  const long centres[] = {16383 + 1023, 16383 - 1022, 16383 - 1074, 16383 + 127, 16383 - 126, 16383 - 149,
                          16383 - 16382 + 40, 0x7FFE, 16383};
  for (long c : centres)
    for (int i = 0; i < 600 * kScale; ++i) check(gen.around(c, 3 + (i % 3) * 30));
  for (int i = 0; i < 3000 * kScale; ++i) check(gen.any());
}

// A value just below the smallest normal double that rounds up to it: inexact, not underflow.
// And its neighbour that rounds to 2^-1022 only through subnormal rounding: tiny after rounding.
TEST(QuadNarrow, TininessAfterRounding) {
  const u128 kAll = (u128(1) << 112) - 1;
  const Q just_below = make_q(0, 16383 - 1023, kAll);        // 2^-1022 (1 - 2^-113)
  const Q tie_below = make_q(0, 16383 - 1023, kAll << 60 & kAll); // 2^-1022 (1 - 2^-53)
  mxcsr_begin(0);
  EXPECT_EQ(__qtod(&just_below), 0x1p-1022);
  EXPECT_EQ(mxcsr_flags(), kPE);
  mxcsr_begin(0);
  EXPECT_EQ(__qtod(&tie_below), 0x1p-1022);
  EXPECT_EQ(mxcsr_flags(), kUE | kPE);
  mxcsr_restore();
}

TEST(QuadNarrow, NanPayloadsAreTruncatedAndQuieted) {
  // Fraction bits just below the quiet bit become the target's payload; the rest is dropped.
  const u128 payload = (u128(0x123456789ABCDull) << 60) | (u128(0x2ACEull) << 30) | 1; // signalling
  const Q snan = make_q(1, 0x7FFF, payload);
  mxcsr_begin(0);
  EXPECT_EQ(__builtin_bit_cast(uint64_t, __qtod(&snan)), 0xFFF8000000000000ull | 0x123456789ABCDull);
  EXPECT_EQ(mxcsr_flags(), kIE);
  mxcsr_begin(0);
  EXPECT_EQ(__builtin_bit_cast(uint32_t, __qtof(&snan)), 0xFFC00000u | uint32_t(payload >> 89));
  EXPECT_EQ(mxcsr_flags(), kIE);
  mxcsr_begin(0);
  const long double l = __qtol(&snan);
  EXPECT_EQ(ld_bits(l), (Ld{0xC000000000000000ull | uint64_t(payload >> 49), 0xFFFF}));
  EXPECT_EQ(mxcsr_flags(), kIE);
  const Q qnan = make_q(0, 0x7FFF, u128(1) << 111);
  mxcsr_begin(0);
  EXPECT_EQ(__builtin_bit_cast(uint64_t, __qtod(&qnan)), 0x7FF8000000000000ull);
  EXPECT_EQ(mxcsr_flags(), 0u);
  mxcsr_restore();
}

} // namespace
