// Binary128 values for the conversion oracles: exact passage to and from MPFR, random values shaped
// to reach the interesting ranges, and the expected flags of a rounded MPFR result.
#pragma once
#include <gtest/gtest.h>
#include <mpfr.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "support/mpfr_rounding.h"

namespace oru::test {

using u128 = unsigned __int128;

struct alignas(16) Q {
  uint64_t lo, hi;
  bool operator==(const Q &o) const { return lo == o.lo && hi == o.hi; }
};

inline Q make_q(bool neg, unsigned field, u128 frac) {
  return Q{uint64_t(frac), (uint64_t(neg) << 63) | (uint64_t(field & 0x7FFF) << 48) |
                               (uint64_t(frac >> 64) & 0xFFFFFFFFFFFFull)};
}
inline unsigned q_field(Q v) { return (v.hi >> 48) & 0x7FFF; }
inline u128 q_frac(Q v) { return (u128(v.hi & 0xFFFFFFFFFFFFull) << 64) | v.lo; }
inline bool q_is_nan(Q v) { return q_field(v) == 0x7FFF && q_frac(v) != 0; }

// Sets x (precision 128 or more) to the exact value of a finite or infinite binary128.
inline void q_to_mpfr(mpfr_t x, Q v) {
  const bool neg = v.hi >> 63;
  const unsigned field = q_field(v);
  const u128 frac = q_frac(v);
  if (field == 0x7FFF) {
    mpfr_set_inf(x, neg ? -1 : 1);
    return;
  }
  const u128 sig = field ? frac | (u128(1) << 112) : frac;
  const long e = long(field ? field : 1) - 16383 - 112;
  mpfr_set_uj_2exp(x, uintmax_t(sig >> 64), e + 64, MPFR_RNDN);
  mpfr_t low;
  mpfr_init2(low, 64);
  mpfr_set_uj_2exp(low, uintmax_t(uint64_t(sig)), e, MPFR_RNDN);
  mpfr_add(x, x, low, MPFR_RNDN); // exact at precision >= 113
  mpfr_clear(low);
  if (neg) mpfr_neg(x, x, MPFR_RNDN);
  if (mpfr_zero_p(x) && neg) mpfr_setsign(x, x, 1, MPFR_RNDN);
}

// The binary128 encoding of x, which must already be representable (or zero or infinite).
inline Q mpfr_to_q(const mpfr_t x) {
  const bool neg = mpfr_signbit(x);
  if (mpfr_inf_p(x)) return make_q(neg, 0x7FFF, 0);
  if (mpfr_zero_p(x)) return make_q(neg, 0, 0);
  mpz_t z;
  mpz_init(z);
  long e = mpfr_get_z_2exp(z, x); // |x| = z * 2^e
  mpz_abs(z, z);
  // Bring z to 113 bits (or fewer for subnormals) scaled as 2^(field-1-16383-112).
  long bits = long(mpz_sizeinbase(z, 2));
  long top = e + bits - 1; // exponent of the leading bit
  long field = top + 16383;
  long scale_e = field >= 1 ? top - 112 : 1 - 16383 - 112;
  if (e > scale_e)
    mpz_mul_2exp(z, z, e - scale_e);
  else
    mpz_fdiv_q_2exp(z, z, scale_e - e); // exact for representable values
  u128 sig = 0;
  size_t count = 0;
  uint64_t words[2] = {0, 0};
  mpz_export(words, &count, -1, 8, 0, 0, z);
  sig = (u128(words[1]) << 64) | words[0];
  mpz_clear(z);
  if (field < 1) return make_q(neg, 0, sig);
  return make_q(neg, unsigned(field), sig & ((u128(1) << 112) - 1));
}

// A target floating format as the oracle sees it.
struct Target {
  int prec;        // significand bits
  long emin, emax; // exponents of the smallest and largest normal numbers (IEEE convention)
};
inline constexpr Target kTFloat{24, -126, 127}, kTDouble{53, -1022, 1023}, kTExtended{64, -16382, 16383},
    kTQuad{113, -16382, 16383};

// Rounds x (exact, any precision) into y (of precision t.prec) as format t does, subnormals
// included, and returns the MXCSR flags the IEEE operation raises: overflow, underflow when the
// result is inexact and tiny after rounding (rounded to full precision with an unbounded exponent,
// still below the smallest normal number), inexact.
inline unsigned mpfr_round_format(mpfr_t y, const mpfr_t x, mpfr_rnd_t rnd, Target t) {
  const long old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
  int ternary = mpfr_set(y, x, rnd); // in the wide range, then brought into the format's
  mpfr_set_emin(t.emin - t.prec + 2);
  mpfr_set_emax(t.emax + 1);
  mpfr_clear_flags();
  ternary = mpfr_check_range(y, ternary, rnd);
  ternary = mpfr_subnormalize(y, ternary, rnd);
  const bool overflow = mpfr_overflow_p();
  mpfr_set_emin(old_min);
  mpfr_set_emax(old_max);
  if (overflow) return kOE | kPE;
  if (ternary == 0) return 0;
  mpfr_t u;
  mpfr_init2(u, t.prec);
  mpfr_set(u, x, rnd);
  mpfr_abs(u, u, MPFR_RNDN);
  const bool tiny = mpfr_cmp_ui_2exp(u, 1, t.emin) < 0;
  mpfr_clear(u);
  return tiny ? kUE | kPE : kPE;
}

// Random binary128 values: sign, a field drawn around `centre` (spread `width`) or anywhere,
// and fractions that are random, sparse, or runs of ones (to make ties and carries).
struct QGen {
  std::mt19937_64 rng;
  explicit QGen(uint64_t seed) : rng(seed) {}
  u128 fraction() {
    u128 f = (u128(rng()) << 64) | rng();
    switch (rng() % 5) {
    case 0: return f & ((u128(1) << 112) - 1);
    case 1: return (u128(1) << (rng() % 112)) | (u128(rng() & 1) << (rng() % 112));
    case 2: return ((u128(1) << 112) - 1) >> (rng() % 112);
    case 3: { // a tie below some position, maybe with sticky
      const int p = 1 + int(rng() % 111);
      return ((f >> p) << p) | (u128(1) << (p - 1)) | (rng() & 1);
    }
    default: return ((f >> (rng() % 112)) << (rng() % 112)) & ((u128(1) << 112) - 1);
    }
  }
  Q around(long centre, long width) {
    long field = centre + long(rng() % (2 * width + 1)) - width;
    if (field < 0) field = 0;
    if (field > 0x7FFE) field = 0x7FFE;
    return make_q(rng() & 1, unsigned(field), fraction());
  }
  Q any() { return make_q(rng() & 1, unsigned(rng() % 0x7FFF), fraction()); }
};

} // namespace oru::test
