// Conversions into binary128 (exact, never a flag) and negation, against MPFR's exact values;
// NaN payloads by their documented placement and by a round trip out again.
#include <gtest/gtest.h>
#include <float.h>

#include "quad_conv/quad_mpfr.h"
#include "quad_conv/x87_shim.h"

extern "C" {
// Each of these writes its 16-byte result through the first pointer, which lets call_into prefill
// the destination.
void __dtoq(void *, double);
void __ftoq(void *, float);
void __ltoq(void *, long double);
void __itoq(void *, int32_t);
void __utoq(void *, uint32_t);
void __jtoq(void *, int64_t);
void __ktoq(void *, uint64_t);
void __negq(void *, const void *);
// The narrowing routines serve here only to bring widened values back for comparison.
double __qtod(const void *);
float __qtof(const void *);
long double __qtol(const void *);
}

namespace {
using namespace oru::test;

// What MPFR says the exact binary128 of a finite or infinite source is.
template <typename Set> Q exact_q(Set set) {
  mpfr_t x;
  // 128 bits exceed the widest source significand, the 64 bits of a long double or a 64-bit
  // integer, so the setters do not round.
  mpfr_init2(x, 128);
  set(x);
  Q q = mpfr_to_q(x);
  mpfr_clear(x);
  return q;
}

// Runs one conversion and returns what it stored, checking that no flag was raised. The check is
// an EXPECT because ASSERT cannot be used in a function that returns a value.
template <typename F> Q call_into(F conv) {
  // The filler exposes a word left unwritten: a zero stored only in the high half would come back
  // with 0xBAD in the low half.
  Q r{0xBAD, 0xBAD};
  mxcsr_begin(0);
  conv(&r);
  EXPECT_EQ(mxcsr_flags(), 0u) << "a conversion into binary128 raised a flag";
  mxcsr_restore();
  return r;
}

TEST(QuadWiden, DoubleAgainstMpfr) {
  std::mt19937_64 rng(1);
  // Both zeros, the smallest and largest subnormals, the smallest normal, the largest finite
  // value, both infinities, 1.0 and the negative smallest subnormal.
  std::vector<uint64_t> inputs = {0, 1ull << 63, 1, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                  0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                  0x3FF0000000000000ull, 0x8000000000000001ull};
  // Raw bit patterns spread evenly over the encodings. One in 2048 has the all-ones exponent, so
  // about ten of each 20000 are NaNs.
  for (int i = 0; i < 20000 * kScale; ++i) inputs.push_back(rng());
  // A shift of at least 12 clears the sign and exponent. The rest of the shift varies the number
  // of leading zeros, which the conversion must normalise away because every double subnormal is a
  // normal binary128.
  for (int i = 0; i < 2000 * kScale; ++i) inputs.push_back(rng() >> (12 + rng() % 52)); // subnormals
  for (uint64_t bits : inputs) {
    const double d = __builtin_bit_cast(double, bits);
    const Q got = call_into([&](Q *r) { __dtoq(r, d); });
    // NaNs need their own expectation, as mpfr_to_q has no case for them and MPFR keeps no
    // payload.
    if (d != d) {
      const uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
      // The 52-bit fraction goes to the top of the 112-bit one, a shift of 60. The quiet bit moves
      // from 51 to 111 unchanged, so a signalling NaN stays signalling.
      ASSERT_EQ(got, make_q(bits >> 63, 0x7FFF, u128(frac) << 60)) << std::hex << bits;
      continue;
    }
    ASSERT_EQ(got, exact_q([&](mpfr_t x) { mpfr_set_d(x, d, MPFR_RNDN); })) << std::hex << bits;
  }
}

TEST(QuadWiden, FloatAgainstMpfr) {
  std::mt19937_64 rng(2);
  std::vector<uint32_t> inputs = {0, 0x80000000u, 1, 0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u};
  for (int i = 0; i < 20000 * kScale; ++i) inputs.push_back(uint32_t(rng()));
  // The shift by 41 leaves 23 bits, just the fraction, so these are positive subnormals or zero.
  for (int i = 0; i < 2000 * kScale; ++i) inputs.push_back(uint32_t(rng() >> 41) >> (rng() % 23));
  for (uint32_t bits : inputs) {
    const float f = __builtin_bit_cast(float, bits);
    const Q got = call_into([&](Q *r) { __ftoq(r, f); });
    if (f != f) {
      // The 23-bit fraction moves up by 112 - 23 = 89.
      ASSERT_EQ(got, make_q(bits >> 31, 0x7FFF, u128(bits & 0x7FFFFF) << 89)) << std::hex << bits;
      continue;
    }
    ASSERT_EQ(got, exact_q([&](mpfr_t x) { mpfr_set_flt(x, f, MPFR_RNDN); })) << std::hex << bits;
  }
}

TEST(QuadWiden, NanPayloadsSurviveTheRoundTrip) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000 * kScale; ++i) {
    // Double: payload bits 0-50 back in place, quieted; invalid only on the way out, for a
    // signalling source.
    uint64_t d = (rng() | 0x7FF0000000000000ull) & ~(uint64_t(rng() & 1) << 51);
    // A zero fraction would make the pattern an infinity. Bit 51 is random and then cleared half
    // the time, so about three in four of these NaNs are signalling.
    if ((d & 0xFFFFFFFFFFFFFull) == 0) d |= 1;
    Q q = call_into([&](Q *r) { __dtoq(r, __builtin_bit_cast(double, d)); });
    mxcsr_begin(0);
    const uint64_t back = __builtin_bit_cast(uint64_t, __qtod(&q));
    const unsigned f = mxcsr_flags();
    ASSERT_EQ(back, d | (1ull << 51)) << std::hex << d;
    // call_into has already checked that widening was silent, so invalid must come from __qtod,
    // and only when bit 51 was clear.
    ASSERT_EQ(f, (d >> 51) & 1 ? 0u : kIE) << std::hex << d;
    // Float, the same through bit 89.
    uint32_t s = (uint32_t(rng()) | 0x7F800000u) & ~(uint32_t(rng() & 1) << 22);
    if ((s & 0x7FFFFF) == 0) s |= 1;
    q = call_into([&](Q *r) { __ftoq(r, __builtin_bit_cast(float, s)); });
    mxcsr_begin(0);
    const uint32_t fback = __builtin_bit_cast(uint32_t, __qtof(&q));
    ASSERT_EQ(fback, s | (1u << 22)) << std::hex << s;
    ASSERT_EQ(mxcsr_flags(), (s >> 22) & 1 ? 0u : kIE) << std::hex << s;
  }
  // The documented signalling double.
  EXPECT_EQ(call_into([](Q *r) { __dtoq(r, __builtin_bit_cast(double, 0x7FF0000000000001ull)); }),
            (Q{0x1000000000000000ull, 0x7FFF000000000000ull}));
}

// Every class of canonical 80-bit value: exact in, exact back out, and the x87 stack left clean.
TEST(QuadWiden, LongDoubleExactBothWays) {
  std::mt19937_64 rng(4);
  struct Ext {
    // Unlike the IEEE interchange formats, this one stores its integer bit, as bit 63. Canonical
    // values have it set whenever the exponent is not zero.
    uint64_t sig;
    uint16_t se;
  };
  std::vector<Ext> inputs = {{0, 0}, {0, 0x8000}, {1, 0}, {0x7FFFFFFFFFFFFFFFull, 0x8000}, {1ull << 63, 1},
                             {~0ull, 0x7FFE}, {1ull << 63, 0x7FFF}, {1ull << 63, 0xFFFF}, {0xC000000000000000ull, 0x7FFF},
                             {0x8000000000000001ull, 0xFFFF}};
  for (int i = 0; i < 20000 * kScale; ++i) {
    const uint16_t sign = (rng() & 1) << 15;
    switch (i % 4) {
    // The first shift clears bit 63, as a zero exponent requires. The second varies the number of
    // leading zeros.
    case 0: inputs.push_back({rng() >> 1 >> (rng() % 63), sign}); break; // denormal
    case 1: inputs.push_back({rng() | 1ull << 63, uint16_t(sign | (1 + rng() % 0x7FFE))}); break;
    // Setting the lowest bit keeps the fraction from being zero, which would make this an
    // infinity.
    case 2: inputs.push_back({(rng() | 1ull << 63) | 1, uint16_t(sign | 0x7FFF)}); break; // NaN
    // About two in three get an exponent from -100 to 99, and the others the smallest normal
    // exponent.
    default: inputs.push_back({rng() | 1ull << 63, uint16_t(sign | (rng() % 3 ? 0x3FFF + rng() % 200 - 100 : 1))});
    }
  }
  for (const Ext &e : inputs) {
    // Matches the 16-byte storage of a long double, ten bytes of value and six of padding, so that
    // the whole object can be copied.
    struct alignas(16) {
      uint64_t sig;
      uint16_t se, pad[3];
    } raw = {e.sig, e.se, {0, 0, 0}};
    long double ld;
    memcpy(&ld, &raw, 16);
    const Q got = call_into([&](Q *r) { __ltoq(r, ld); });
    // The left shift drops the integer bit, which is set for infinities too and must not count as
    // a NaN fraction.
    const bool nan = (e.se & 0x7FFF) == 0x7FFF && (e.sig << 1) != 0;
    if (!nan) {
      ASSERT_EQ(got, exact_q([&](mpfr_t x) { mpfr_set_ld(x, ld, MPFR_RNDN); })) << std::hex << e.se << ":" << e.sig;
    }
    // Back out: exact, no flag except invalid for a signalling NaN, whose quieted twin returns.
    mxcsr_begin(0);
    x87_reset();
    // Storing to a volatile pops the result off the x87 stack before x87_state looks at it. If the
    // value stayed in a register, the stack would not be empty even after a correct call.
    volatile long double back = __qtol(&got);
    const X87State st = x87_state();
    const unsigned f = mxcsr_flags();
    mxcsr_restore();
    ASSERT_TRUE(x87_clean(st)) << std::hex << st.status << " " << st.tags;
    const long double b = back;
    uint64_t bsig;
    uint16_t bse;
    // Only ten bytes are compared, because the padding of a long double has no defined content.
    memcpy(&bsig, &b, 8);
    memcpy(&bse, reinterpret_cast<const char *>(&b) + 8, 2);
    // Bit 62 is the quiet bit, the highest one below the integer bit.
    const bool snan = nan && !(e.sig >> 62 & 1);
    ASSERT_EQ(bse, e.se);
    ASSERT_EQ(bsig, snan ? e.sig | 1ull << 62 : e.sig) << std::hex << e.se << ":" << e.sig;
    ASSERT_EQ(f, snan ? kIE : 0u) << std::hex << e.se << ":" << e.sig;
  }
}

TEST(QuadWiden, IntegersAreExact) {
  std::mt19937_64 rng(5);
  std::vector<uint64_t> inputs = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1ull << 63, ~0ull, (1ull << 63) - 1};
  // Shifts from 0 to 63 give integers of every length up to 64 bits.
  for (int i = 0; i < 5000 * kScale; ++i) inputs.push_back(rng() >> (rng() % 64));
  for (uint64_t v : inputs) {
    // Builds the expected value from a magnitude and a sign, so negative integers need no signed
    // setter.
    const auto u = [&](mpfr_t x, uint64_t m, bool neg) {
      mpfr_set_uj(x, m, MPFR_RNDN);
      if (neg) mpfr_neg(x, x, MPFR_RNDN);
    };
    const int64_t j = int64_t(v);
    const int32_t i32 = int32_t(v);
    ASSERT_EQ(call_into([&](Q *r) { __ktoq(r, v); }), exact_q([&](mpfr_t x) { u(x, v, false); }));
    // Negating in unsigned arithmetic avoids overflow for INT64_MIN, whose magnitude comes out as
    // 2^63.
    ASSERT_EQ(call_into([&](Q *r) { __jtoq(r, j); }),
              exact_q([&](mpfr_t x) { u(x, j < 0 ? 0 - uint64_t(j) : uint64_t(j), j < 0); }));
    ASSERT_EQ(call_into([&](Q *r) { __utoq(r, uint32_t(v)); }), exact_q([&](mpfr_t x) { u(x, uint32_t(v), false); }));
    ASSERT_EQ(call_into([&](Q *r) { __itoq(r, i32); }),
              exact_q([&](mpfr_t x) { u(x, i32 < 0 ? 0 - uint64_t(int64_t(i32)) : uint64_t(i32), i32 < 0); }));
  }
  // Zero is +0 in every form, both words written.
  EXPECT_EQ(call_into([](Q *r) { __itoq(r, 0); }), (Q{0, 0}));
  EXPECT_EQ(call_into([](Q *r) { __jtoq(r, 0); }), (Q{0, 0}));
  // The leading bit of 2^64 - 1 has exponent 63, hence field 16383 + 63 = 16446. The other 63 ones
  // fill the top of the 112-bit fraction, a shift of 49.
  EXPECT_EQ(call_into([](Q *r) { __ktoq(r, ~0ull); }), make_q(0, 16446, u128(~0ull >> 1) << 49));
  EXPECT_EQ(call_into([](Q *r) { __jtoq(r, INT64_MIN); }), make_q(1, 16383 + 63, 0));
}

TEST(QuadNegate, FlipsOnlyTheSign) {
  const Q cases[] = {make_q(0, 0, 0), make_q(1, 0x3FFF, 5), make_q(0, 0x7FFF, 1) /* signalling */,
                     make_q(1, 0x7FFF, u128(1) << 111), make_q(0, 0x7FFF, 0)};
  for (Q a : cases) {
    // call_into also requires that no flag is raised, which matters for the signalling NaN: its
    // sign must flip without it being quieted.
    const Q got = call_into([&](Q *r) { __negq(r, &a); });
    EXPECT_EQ(got, (Q{a.lo, a.hi ^ (1ull << 63)}));
  }
}

} // namespace
