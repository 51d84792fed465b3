// Comparisons against MPFR's ordering: quiet equality, signalling order, +0 = -0, subnormals.
#include <gtest/gtest.h>

#include "quad_conv/quad_mpfr.h"

extern "C" {
// The six predicates return 0 or 1. The two compare routines return -1, 0 or 1, and give 0 for
// unordered operands as well as equal ones, so only the invalid flag tells those cases apart.
int __eqq(const void *, const void *);
int __neq(const void *, const void *);
int __ltq(const void *, const void *);
int __leq(const void *, const void *);
int __gtq(const void *, const void *);
int __geq(const void *, const void *);
int __compareq(const void *, const void *);
int compareq(const void *, const void *);
}

namespace {
using namespace oru::test;

// The arguments are the sign, the biased exponent field and the 112-bit fraction; 0x3FFF is the
// exponent field of 1.
const Q kSpecials[] = {
    make_q(0, 0, 0),        make_q(1, 0, 0),                       // +0, -0
    make_q(0, 0, 1),        make_q(1, 0, 1),                       // smallest subnormals
    make_q(0, 0, 2),        make_q(0, 0, (u128(1) << 112) - 1),    // subnormals
    make_q(0, 1, 0),        make_q(1, 1, 0),                       // smallest normals
    make_q(0, 0x3FFF, 0),   make_q(1, 0x3FFF, 0),                  // +-1
    make_q(0, 0x4000, 0),   make_q(1, 0x4000, 0),                  // +-2
    make_q(0, 0x3FFF, 1),   make_q(0, 0x7FFE, ~u128(0) >> 16),     // 1 + ulp, largest finite
    make_q(1, 0x7FFE, ~u128(0) >> 16),
    make_q(0, 0x7FFF, 0),   make_q(1, 0x7FFF, 0),                  // infinities
    make_q(0, 0x7FFF, u128(1) << 111), make_q(1, 0x7FFF, (u128(1) << 111) | 5), // quiet NaNs
    make_q(0, 0x7FFF, 1),   make_q(1, 0x7FFF, u128(1) << 64),      // signalling NaNs
};

// Checks every routine on (a, b) against MPFR.
void check(Q a, Q b) {
  const bool unordered = q_is_nan(a) || q_is_nan(b);
  int cmp = 0;
  // NaNs stay out of MPFR, whose comparison returns 0 for them and sets its own error flag. cmp
  // then remains 0, the value expected of the compare routines.
  if (!unordered) {
    mpfr_t x, y;
    // 128 bits are more than the 113 of a binary128 significand, so no operand is rounded on the
    // way in.
    mpfr_inits2(128, x, y, nullptr);
    q_to_mpfr(x, a);
    q_to_mpfr(y, b);
    cmp = mpfr_cmp(x, y);
    // mpfr_cmp promises only the sign of its result, while the compare routines must return
    // exactly -1, 0 or 1.
    cmp = (cmp > 0) - (cmp < 0);
    mpfr_clears(x, y, nullptr);
  }
  struct Row {
    const char *name;
    int (*fn)(const void *, const void *);
    int want;
    bool signalling;
  } rows[] = {
      {"__eqq", __eqq, !unordered && cmp == 0, false},
      {"__neq", __neq, unordered || cmp != 0, false},
      {"__ltq", __ltq, !unordered && cmp < 0, true},
      {"__leq", __leq, !unordered && cmp <= 0, true},
      {"__gtq", __gtq, !unordered && cmp > 0, true},
      {"__geq", __geq, !unordered && cmp >= 0, true},
      {"__compareq", __compareq, cmp, true},
      {"compareq", compareq, cmp, true},
  };
  for (const Row &r : rows) {
    // Each routine gets its own flag window, closed before the assertions run.
    mxcsr_begin(0);
    const int got = r.fn(&a, &b);
    const unsigned f = mxcsr_flags();
    mxcsr_restore();
    ASSERT_EQ(got, r.want) << r.name << std::hex << " a=" << a.hi << ":" << a.lo << " b=" << b.hi << ":" << b.lo;
    // An exact match: equality raises nothing even for a signalling NaN, and subnormal operands
    // must not leave a denormal flag.
    ASSERT_EQ(f, (r.signalling && unordered) ? kIE : 0u)
        << r.name << " flags" << std::hex << " a=" << a.hi << ":" << a.lo << " b=" << b.hi << ":" << b.lo;
  }
}

TEST(QuadCompare, EveryPairOfSpecialValues) {
  // Both orders of each pair are covered, and each value against itself.
  for (Q a : kSpecials)
    for (Q b : kSpecials) check(a, b);
}

TEST(QuadCompare, RandomPairs) {
  QGen gen(3);
  for (int i = 0; i < 20000 * kScale; ++i) {
    Q a = gen.any();
    Q b;
    // Three of the four cases derive b from a, so the outcome can hang on the lowest bit, the sign
    // or a close exponent.
    switch (i % 4) {
    case 0: b = gen.any(); break;
    case 1: b = a; b.lo ^= 1; break;                  // neighbours
    case 2: b = a; b.hi ^= 1ull << 63; break;         // opposite sign
    default: b = gen.around(q_field(a), 1); break;    // same binade or next
    }
    check(a, b);
  }
}

TEST(QuadCompare, DocumentedCases) {
  const Q pz = make_q(0, 0, 0), nz = make_q(1, 0, 0), qnan = make_q(0, 0x7FFF, u128(1) << 111);
  EXPECT_EQ(__eqq(&pz, &nz), 1);
  EXPECT_EQ(__neq(&pz, &nz), 0);
  EXPECT_EQ(__ltq(&nz, &pz), 0);
  EXPECT_EQ(__leq(&nz, &pz), 1);
  mxcsr_begin(0);
  EXPECT_EQ(__eqq(&qnan, &qnan), 0);
  EXPECT_EQ(__neq(&qnan, &qnan), 1);
  // Checked before the ordered comparison, so that the IE seen next can come only from __compareq.
  EXPECT_EQ(mxcsr_flags(), 0u);
  EXPECT_EQ(__compareq(&qnan, &pz), 0);
  EXPECT_EQ(mxcsr_flags(), kIE);
  mxcsr_restore();
  // For negative values the larger encoding is the smaller number: -2 has exponent field 0x4000
  // against 0x3FFF for -1, yet must order first.
  const Q m2 = make_q(1, 0x4000, 0), m1 = make_q(1, 0x3FFF, 0);
  EXPECT_EQ(__compareq(&m2, &m1), -1);
  EXPECT_EQ(__compareq(&m1, &m2), 1);
}

} // namespace
