// The reference for binary128 +, -, *, /: GNU MPFR at 113 bits with the binary128 exponent range
// and subnormal emulation, plus the library's stated rules where MPFR has nothing to say (NaN
// payload selection, the default NaN) or where MPFR's flags mean something else (underflow: an
// inexact result that is tiny after rounding, that is, still below 2^-16382 once rounded to 113
// bits with an unbounded exponent, as the hardware judges its own operations).
#pragma once
#include <gmp.h>
#include <mpfr.h>

#include <random>

#include "quad_test_util.h"

namespace oru::quad::test {

enum class Op { kAdd, kSub, kMul, kDiv };

struct Result {
  Bits r;
  unsigned flags;
};

inline bool operator==(const Result &x, const Result &y) { return same(x.r, y.r) && x.flags == y.flags; }

class Oracle {
 public:
  Oracle() {
    mpfr_set_emin(-16493);
    mpfr_set_emax(16384);
    mpfr_inits2(113, x_, y_, r_, (mpfr_ptr)0);
    mpz_init(z_);
  }
  ~Oracle() {
    mpfr_clears(x_, y_, r_, (mpfr_ptr)0);
    mpz_clear(z_);
  }
  Oracle(const Oracle &) = delete;
  Oracle &operator=(const Oracle &) = delete;

  Result eval(Op op, Bits a, Bits b, unsigned rc) {
    if (is_nan(a) || is_nan(b)) return nan_rule(a, b);
    to_mpfr(x_, a);
    to_mpfr(y_, b);
    static const mpfr_rnd_t modes[4] = {MPFR_RNDN, MPFR_RNDD, MPFR_RNDU, MPFR_RNDZ};
    const mpfr_rnd_t rnd = modes[rc];
    mpfr_clear_flags();
    int t = 0;
    switch (op) {
    case Op::kAdd: t = mpfr_add(r_, x_, y_, rnd); break;
    case Op::kSub: t = mpfr_sub(r_, x_, y_, rnd); break;
    case Op::kMul: t = mpfr_mul(r_, x_, y_, rnd); break;
    case Op::kDiv: t = mpfr_div(r_, x_, y_, rnd); break;
    }
    // r_ is rounded to 113 bits here, the exponent as good as unbounded (MPFR's own minimum lies
    // far below anything that could round up to 2^-16382).
    const bool tiny = mpfr_zero_p(r_) || (mpfr_regular_p(r_) && mpfr_get_exp(r_) <= -16382);
    t = mpfr_subnormalize(r_, t, rnd);
    if (mpfr_nan_p(r_)) return {Bits{0, 0xFFFF800000000000ull}, kIE};
    unsigned f = 0;
    if (mpfr_divby0_p()) f |= kZE;
    if (t != 0) f |= kPE;
    if (mpfr_overflow_p()) f |= kOE | kPE;
    const Bits r = from_mpfr(r_);
    if (t != 0 && !(f & kOE) && tiny) f |= kUE;
    return {r, f};
  }

 private:
  // A NaN operand: a signalling one raises invalid; one NaN is returned quieted; a quiet one beats
  // a signalling one; otherwise the larger fraction, ties to the negative one (else b).
  static Result nan_rule(Bits a, Bits b) {
    const unsigned f = (is_snan(a) || is_snan(b)) ? kIE : 0;
    auto frac = [](Bits v) { return (unsigned __int128)(v.hi & 0x0000FFFFFFFFFFFFull) << 64 | v.lo; };
    Bits pick;
    if (!is_nan(a))
      pick = b;
    else if (!is_nan(b))
      pick = a;
    else if (is_snan(a) != is_snan(b))
      pick = is_snan(a) ? b : a;
    else if (frac(a) != frac(b))
      pick = frac(a) > frac(b) ? a : b;
    else
      pick = (a.hi >> 63) ? a : b;
    pick.hi |= 0x0000800000000000ull;
    return {pick, f};
  }

  void to_mpfr(mpfr_t x, Bits v) {
    const bool neg = v.hi >> 63;
    const unsigned e = unsigned(v.hi >> 48) & 0x7FFF;
    const uint64_t fh = v.hi & 0x0000FFFFFFFFFFFFull;
    if (e == 0x7FFF) {
      mpfr_set_inf(x, neg ? -1 : 1);
      return;
    }
    if (e == 0 && fh == 0 && v.lo == 0) {
      mpfr_set_zero(x, neg ? -1 : 1);
      return;
    }
    mpz_set_ui(z_, e ? (fh | 0x0001000000000000ull) : fh);
    mpz_mul_2exp(z_, z_, 64);
    mpz_add_ui(z_, z_, v.lo);
    if (neg) mpz_neg(z_, z_);
    mpfr_set_z_2exp(x, z_, long(e ? e : 1) - 16495, MPFR_RNDN); // exact: at most 113 bits
  }

  Bits from_mpfr(mpfr_t r) {
    const uint64_t sign = mpfr_signbit(r) ? 0x8000000000000000ull : 0;
    if (mpfr_zero_p(r)) return Bits{0, sign};
    if (mpfr_inf_p(r)) return Bits{0, sign | 0x7FFF000000000000ull};
    long e = mpfr_get_z_2exp(z_, r) + 16495; // r = z * 2^(e - 16495), |z| has 113 bits
    mpz_abs(z_, z_);
    if (e < 1) {
      mpz_tdiv_q_2exp(z_, z_, 1 - e); // exact after subnormalisation
      e = 0;
    } else {
      mpz_clrbit(z_, 112);
    }
    const uint64_t lo = mpz_getlimbn(z_, 0), hi = mpz_getlimbn(z_, 1);
    return Bits{lo, sign | (uint64_t(e) << 48) | hi};
  }

  mpfr_t x_, y_, r_;
  mpz_t z_;
};

// Operand generators for the oracle runs. Fractions come in shapes that reach the interesting
// paths often: uniform, sparse (exact results and ties), runs of ones (carries), zero low halves.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t u64() { return rng_(); }
  unsigned below(unsigned n) { return unsigned(rng_() % n); }
  uint64_t sign() { return (rng_() & 1) ? 0x8000000000000000ull : 0; }

  // 112 fraction bits as (high 48, low 64).
  void fraction(uint64_t &fh, uint64_t &fl) {
    switch (below(6)) {
    case 0:
    case 1: fh = u64(); fl = u64(); break;
    case 2: // a few set bits
      fh = fl = 0;
      for (unsigned n = below(4); n; --n) {
        const unsigned bit = below(112);
        if (bit >= 64) fh |= 1ull << (bit - 64); else fl |= 1ull << bit;
      }
      break;
    case 3: fh = ~0ull; fl = ~0ull << below(64); break; // ones, then zeros
    case 4: fh = u64(); fl = 0; break;
    default: fh = u64() >> below(48); fl = u64() | (below(2) ? 0 : ~0ull >> below(64)); break;
    }
    fh &= 0x0000FFFFFFFFFFFFull;
  }
  Bits with_exp(unsigned e) {
    uint64_t fh, fl;
    fraction(fh, fl);
    return Bits{fl, sign() | (uint64_t(e) << 48) | fh};
  }
  Bits normal() { return with_exp(1 + below(0x7FFE)); }
  Bits subnormal() {
    Bits v;
    do {
      v = with_exp(0);
      const unsigned sh = below(113); // spread the leading bit over the whole subnormal range
      unsigned __int128 f = (unsigned __int128)(v.hi & 0x0000FFFFFFFFFFFFull) << 64 | v.lo;
      f >>= sh;
      v = Bits{uint64_t(f), (v.hi & 0x8000000000000000ull) | uint64_t(f >> 64)};
    } while ((v.hi << 1 | v.lo) == 0);
    return v;
  }
  Bits bits() { return Bits{u64(), u64()}; }
  Bits special() {
    switch (below(6)) {
    case 0: return Bits{0, sign()};
    case 1: return Bits{0, sign() | 0x7FFF000000000000ull};
    case 2: return Bits{u64() >> below(64), sign() | 0x7FFF800000000000ull | (u64() & 0x00007FFFFFFFFFFFull) >> below(48)};
    case 3: { // signalling: some fraction bit below the quiet bit
      Bits v{u64() >> below(64), sign() | 0x7FFF000000000000ull | (u64() & 0x00007FFFFFFFFFFFull) >> below(48)};
      if ((v.hi & 0x0000FFFFFFFFFFFFull) == 0 && v.lo == 0) v.lo = 1;
      return v;
    }
    case 4: return subnormal();
    default: return normal();
    }
  }
  // Either a special value or an ordinary one, so both orders and pairs of specials occur.
  Bits any() { return below(2) ? special() : (below(3) ? normal() : subnormal()); }

 private:
  std::mt19937_64 rng_;
};

} // namespace oru::quad::test
