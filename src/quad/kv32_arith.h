// Rounding, packing and the overflow and underflow paths shared by the add/subtract, multiply and
// divide units. Private to those three units.
//
// A working value is a sign (bit 63 or 0), an exponent e in the encoding's terms (the field a
// normal result of that magnitude would have), a significand of up to 113 bits with the hidden bit
// at 112 when normal, and the round word R: the next 64 bits below the significand, top bit first,
// with anything further down folded into bit 0.
#pragma once
#include <emmintrin.h>
#include <stdint.h>

#include "quad/kv32_quad.h"
#include "quad/kv32_round.h"

// The two processor builds of each magnitude routine, multiplier and divider: the body is one
// template, instantiated for the baseline and for the SSE3 level the .L mask guarantees.
#define ORU_QUAD_INLINE inline __attribute__((always_inline))
#define ORU_QUAD_L_TARGET __attribute__((target("sse3")))

namespace oru::quad {

using u128 = unsigned __int128;

inline uint64_t hi64(u128 v) { return uint64_t(v >> 64); }
inline uint64_t lo64(u128 v) { return uint64_t(v); }
inline u128 make128(uint64_t hi, uint64_t lo) { return (u128(hi) << 64) | lo; }

// An operand by address (liboru's entries) or already as a value (the companion's, from registers).
inline Bits value_of(const void *p) { return load(p); }
inline Bits value_of(Bits v) { return v; }

// The 113-bit significand of a finite value: hidden bit for exponent fields 1..0x7FFE, none for a
// subnormal (which then counts with exponent 1).
inline u128 significand(Bits v) {
  const uint64_t h = v.hi & ~kSign;
  return make128((h & kFracHi) | (h >= kHidden ? kHidden : 0), v.lo);
}

// The same for a value known to be normal.
inline u128 normal_significand(Bits v) { return make128((v.hi & kFracHi) | kHidden, v.lo); }

// Whether the significand is incremented when R != 0, in direction mode, for the given sign; a
// nearest tie is rounded up here and settled to even by the caller.
inline bool round_up(uint64_t R, uint64_t sign, unsigned mode) { return increments(mode, sign != 0, R >> 63, true); }

// Round (sig, R), R != 0, in direction mode: nearest increments on the rounding bit and then
// clears bit 0 on an exact tie (ties to even).
inline void apply_rounding(u128 &sig, uint64_t R, uint64_t sign, unsigned mode) {
  if (round_up(R, sign, mode)) {
    ++sig;
    if (R == 0x8000000000000000ull && mode == kNearest) sig &= ~u128(1);
  }
}

// The inexact flag and the rounding direction from one double addition, which raises PE alone
// (as raise_inexact's does, and traps there when PE is unmasked): (1, -1) + (0.75, -0.75) units in
// the last place round away from zero in lane 0 for nearest and up, in lane 1 for nearest and down.
// Bit 0 of the answer: a positive inexact magnitude is rounded up; bit 1: a negative one; both:
// to nearest. Cheaper than storing MXCSR, and no feature test is needed.
inline unsigned inexact_away_mask() {
  __m128d v = _mm_set_pd(-1.0, 1.0);
  const __m128d quarter3 = _mm_set_pd(-0x3p-54, 0x3p-54);
  __asm__ volatile("addpd %1, %0" : "+x"(v) : "x"(quarter3) : "memory");
  return unsigned(_mm_movemask_pd(_mm_cmpeq_pd(v, _mm_set_pd(-1.0 - 0x1p-52, 1.0 + 0x1p-52))));
}

// Rounds (sig, R) in place in the current direction; raises inexact when R != 0. Without a branch
// on the data: nearest increments above half, or on a tie when sig is odd (which makes it even).
inline void round_sig(u128 &sig, uint64_t R, uint64_t sign) {
  if (R == 0) return;
  const unsigned away = inexact_away_mask();
  const bool above_half = (R >> 63) & (((R << 1) != 0) | (lo64(sig) & 1));
  sig += ((away >> (sign >> 63)) & 1) & (away != 3 || above_half);
}

// round_sig's decision as one carry: R plus a bias overflows exactly when the significand goes
// up. Nearest: 2^63 - 1 plus the significand's last bit (above half, or a tie on an odd
// significand); away from zero: 2^64 - 1 (any R != 0); toward zero: 0. The biases, then whether
// the last bit is added, by inexact_away_mask() plus 4 for a negative sign.
constexpr uint64_t kRoundBias[16] = {0, ~0ull, 0, ~0ull >> 1, 0, 0, ~0ull, ~0ull >> 1, // bias
                                     0, 0,     0, 1,          0, 0, 0,     1};         // last bit

inline void round_sig_carry(u128 &sig, uint64_t R, uint64_t sign) {
  if (R == 0) return;
  const uint64_t k = inexact_away_mask() | (sign >> 61);
  uint64_t sum;
  sig += __builtin_add_overflow(R, kRoundBias[k] + (lo64(sig) & kRoundBias[8 + k]), &sum);
}

// The overflowed result: infinity when the direction rounds away from zero for this sign (nearest,
// up for positive, down for negative), else the largest finite value of that sign.
inline Bits overflow_result(uint64_t sign, unsigned mode) {
  const unsigned s = sign >> 63;
  return overflows_to_inf(mode, s) ? _infsq[s] : _maxnumq[s];
}

// The overflow path proper: raise overflow (OE and PE), then pick the result.
inline Bits overflow(uint64_t sign) {
  fp::overflow();
  return overflow_result(sign, rounding_direction());
}

// The overflow path out of line, storing its result: the fast paths that tail-call it keep no
// value across a call, so they need no register saves.
__attribute__((noinline)) inline void store_overflow(void *r, uint64_t sign) { store(r, overflow(sign)); }

// Round (sig, R) and store it with exponent e (1..0x7FFF before rounding). Packing adds the hidden
// bit to the field and a carry to bit 113 adds two: both land where they belong. A field of 0x7FFF
// is an overflow (R != 0 has already raised inexact).
ORU_QUAD_INLINE void store_rounded(void *r, uint64_t sign, int e, u128 sig, uint64_t R) {
  round_sig(sig, R, sign);
  const uint64_t mag = (uint64_t(e - 1) << 48) + hi64(sig);
  if (__builtin_expect(mag >= kExpField, 0)) return store_overflow(r, sign);
  store(r, Bits{lo64(sig), mag | sign});
}

// store_rounded, the decision taken by round_sig_carry.
ORU_QUAD_INLINE void store_rounded_carry(void *r, uint64_t sign, int e, u128 sig, uint64_t R) {
  round_sig_carry(sig, R, sign);
  const uint64_t mag = (uint64_t(e - 1) << 48) + hi64(sig);
  if (__builtin_expect(mag >= kExpField, 0)) return store_overflow(r, sign);
  store(r, Bits{lo64(sig), mag | sign});
}

// Shift (sig : R) right by k >= 1 places, folding everything below the new round word into its
// bit 0. Beyond 127 places only the fact that something was there survives.
inline void shift_right_sticky(u128 &sig, uint64_t &R, unsigned k) {
  if (k >= 128) {
    R = (sig != 0 || R != 0) ? 1 : 0;
    sig = 0;
  } else if (k >= 64) {
    const unsigned j = k - 64; // 0..63
    const uint64_t lo = lo64(sig);
    const uint64_t out = j ? (lo << (64 - j)) : 0; // bits of the low word that fall off
    const uint64_t newR = uint64_t(sig >> j);
    R = newR | ((out | R) != 0);
    sig >>= k;
  } else {
    const uint64_t newR = (lo64(sig) << (64 - k)) | (R >> k);
    R = newR | ((R << (64 - k)) != 0);
    sig >>= k;
  }
}

// Multiplication and division differ in which helpers raise a tiny inexact result's flags.
enum class TinyFlags { kUnderflowThenInexact, kUnderflowOnly };

// Exponent e below 1: deliver the result rounded to the subnormal quantum. Tininess is judged after
// rounding as the hardware judges it, to the full 113 bits with an unbounded exponent: only a value
// that would then reach 2^-16382 is not tiny and raises inexact alone (that needs e = 0 and an
// all-ones significand rounded up). A value just below that, which reaches the smallest normal
// value only on the coarser subnormal quantum, is tiny. A tiny exact result raises nothing (even
// with underflow unmasked), a tiny inexact one underflows.
template <TinyFlags F> inline Bits underflow(uint64_t sign, int e, u128 sig, uint64_t R) {
  const bool full_carries = e == 0 && sig == (make128(kHidden, 0) << 1) - 1 && R != 0; // if rounded up
  const uint64_t R_full = R;
  shift_right_sticky(sig, R, unsigned(1 - e));
  if (R != 0) {
    const unsigned mode = rounding_direction();
    apply_rounding(sig, R, sign, mode);
    if (full_carries && round_up(R_full, sign, mode)) {
      fp::inexact();
    } else {
      fp::underflow();
      if constexpr (F == TinyFlags::kUnderflowThenInexact) fp::inexact();
    }
  }
  // A carry into bit 112 lands in the exponent field as 1: the smallest normal value.
  return Bits{lo64(sig), hi64(sig) | sign};
}

// The underflow path out of line, storing its result, so that the fast paths that tail-call it
// stay free of calls (and of the register saves a call would cost).
template <TinyFlags F>
__attribute__((noinline)) void store_underflow(void *r, uint64_t sign, int e, u128 sig, uint64_t R) {
  store(r, underflow<F>(sign, e, sig, R));
}

// Store a normal-range result, an overflow or an underflow, by the exponent before rounding.
template <TinyFlags F> ORU_QUAD_INLINE void finish(void *r, uint64_t sign, int e, u128 sig, uint64_t R) {
  if (unsigned(e - 1) < 0x7FFEu) return store_rounded(r, sign, e, sig, R);
  if (e >= kExpInfNaN) return store_overflow(r, sign);
  return store_underflow<F>(r, sign, e, sig, R);
}

// Operand classes of the slow path, one bit each so that two can be ORed.
enum Class : unsigned { kClsZero = 1, kClsSub = 2, kClsNormal = 4, kClsInf = 8, kClsNaN = 16 };

inline unsigned classify(Bits v) {
  const uint64_t h = v.hi & ~kSign;
  if (h >= kExpField) return ((h | (v.lo != 0)) > kExpField) ? kClsNaN : kClsInf;
  if (h >= kHidden) return kClsNormal;
  return (h | v.lo) ? kClsSub : kClsZero;
}

// A finite non-zero operand as (exponent, significand with bit 112 set): a subnormal is shifted up
// and its exponent goes below 1 accordingly.
inline int normalise(Bits v, u128 &sig) {
  sig = significand(v);
  const unsigned e = exp_field(v.hi);
  if (e != 0) return int(e);
  const uint64_t h = hi64(sig);
  const int lz = h ? __builtin_clzll(h) : 64 + __builtin_clzll(lo64(sig)); // zeros in 128 bits
  const int shift = lz - 15;                                               // to bit 112
  sig <<= shift;
  return 1 - shift;
}

} // namespace oru::quad
