// Binary128 addition and subtraction: the signed path add_or_sub, and the magnitude routines
// addq_abs (sign(a) * (|a| + |b|)) and subq_abs (sign(a) * (|a| - |b|)) that take what it leaves,
// inline but for the rarer paths. The operands come by address (Op = const void *) or as values
// (Op = Bits); the rarer paths take them the same way, so the by-address entries hand their
// pointers on untouched.
#pragma once
#include "quad/kv32_arith.h"

namespace oru::quad::addsub {

// The magnitude words of a value: exponent field and fraction, without the sign.
ORU_QUAD_INLINE u128 magnitude(Bits v) { return make128(v.hi & ~kSign, v.lo); }
// The 113-bit significand of a normal magnitude.
ORU_QUAD_INLINE u128 with_hidden(u128 m) { return make128((hi64(m) & kFracHi) | kHidden, lo64(m)); }

ORU_QUAD_INLINE void order(u128 &x, u128 &y, bool swap) {
  const u128 t = swap ? y : x;
  y = swap ? x : y;
  x = t;
}

// Infinity and NaN operands of either magnitude routine.
template <bool Subtract> ORU_QUAD_INLINE Bits special(Bits a, Bits b) {
  if (is_nan(a) || is_nan(b)) return select_nan(a, b);
  const bool ia = is_inf(a), ib = is_inf(b);
  if constexpr (Subtract) {
    if (ia && ib) {
      fp::invalid();
      return QNaNIndefiniteq;
    }
    if (ia) return a;
    return Bits{0, (~a.hi & kSign) | kExpField};
  }
  return Bits{0, (a.hi & kSign) | kExpField};
}

// Shift the smaller significand right by d: the bits that fall off form the round word (top bit
// the rounding bit, the rest sticky).
ORU_QUAD_INLINE uint64_t align(u128 &sy, unsigned d) {
  if (d == 0) return 0;
  if (__builtin_expect(d >= 128, 0)) {
    sy = 0;
    return 1; // sy was not zero
  }
  const u128 out = sy << (128 - d);
  sy >>= d;
  return hi64(out) | (lo64(out) != 0);
}

// sign * (sx + sy * 2^-d), sx with exponent e >= 1. A sum reaching 2^113 moves right one place;
// the bit that falls off tops the new round word, the old one becomes sticky.
ORU_QUAD_INLINE void add_aligned(void *r, uint64_t sign, unsigned e, u128 sx, u128 sy, unsigned d) {
  uint64_t R = align(sy, d);
  const u128 sum = sx + sy;
  // Without a branch: whether the sum carries is a coin toss on random data.
  const uint64_t c = hi64(sum) >> 49, lo = lo64(sum);
  R = (R >> c) | (R & c) | ((lo & c) << 63);
  const u128 sig = make128(hi64(sum) >> c, (lo >> c) | ((hi64(sum) & c) << 63));
  store_rounded_carry(r, sign, int(e + unsigned(c)), sig, R);
}

// sign * (diff : R), a difference below 2^113 with exponent e >= 1 (R already the round word of the
// difference): normalised, never below exponent 1, so a result below the normal range is a
// subnormal, and then exact.
ORU_QUAD_INLINE void store_difference(void *r, uint64_t sign, unsigned e, u128 diff, uint64_t R) {
  const uint64_t h = hi64(diff), l = lo64(diff);
  const unsigned lz = h ? unsigned(__builtin_clzll(h)) - 15 : l ? 49 + unsigned(__builtin_clzll(l)) : 113;
  const unsigned s = lz < e - 1 ? lz : e - 1;
  if (__builtin_expect(s >= 64, 0)) {
    // Only after deep cancellation (diff < 2^49): the significand is rebuilt from the round word.
    diff = (diff << s) | (u128(R) << (s - 64));
    R = 0;
  } else {
    // Usually no place or one, either as likely: shifted without a branch.
    diff = (diff << s) | ((R >> 1) >> (63 - s));
    R <<= s;
  }
  store_rounded_carry(r, sign, int(e - s), diff, R);
}

// sign * (sx - sy * 2^-d), sx >= the aligned sy, exponent e >= 1. The subtraction runs over three
// words (a borrow from the round word comes off the significand).
ORU_QUAD_INLINE void sub_aligned(void *r, uint64_t sign, unsigned e, u128 sx, u128 sy, unsigned d) {
  uint64_t R = align(sy, d);
  const u128 diff = sx - sy - (R != 0);
  store_difference(r, sign, e, diff, -R);
}

// Whether two magnitudes ordered by their high words (x's the larger) are both normal: x below
// the infinities, y not below the normal range.
ORU_QUAD_INLINE bool ordered_normal(u128 x, u128 y) { return (hi64(x) < kExpField) & (hi64(y) >= kHidden); }

// addq_abs for everything but two normal operands: infinities, NaNs, zeros, subnormals.
template <class Op> __attribute__((noinline)) void add_other(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  const uint64_t sign = a.hi & kSign;
  if ((a.hi & ~kSign) >= kExpField || (b.hi & ~kSign) >= kExpField) return store(r, special<false>(a, b));
  if (is_zero(b)) return store(r, a);                                     // a bit for bit
  if (is_zero(a)) return store(r, Bits{b.lo, (b.hi & ~kSign) | sign});    // |b| with a's sign
  u128 x = magnitude(a), y = magnitude(b);
  order(x, y, x < y);
  if (hi64(x) < kHidden) {
    // Both subnormal: a carry into bit 112 becomes exponent field 1, exactly right.
    const u128 sum = x + y;
    return store(r, Bits{lo64(sum), hi64(sum) | sign});
  }
  const unsigned e = unsigned(hi64(x) >> 48);
  add_aligned(r, sign, e, with_hidden(x), y, e - 1); // y subnormal, counted at exponent 1
}

// subq_abs for everything but two normal operands.
template <class Op> __attribute__((noinline)) void sub_other(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  if ((a.hi & ~kSign) >= kExpField || (b.hi & ~kSign) >= kExpField) return store(r, special<true>(a, b));
  u128 x = magnitude(a), y = magnitude(b);
  if (x == y) return store(r, _zerosq[rounding_direction() == kDown]); // also 0 - 0
  const uint64_t hx = hi64(x), hy = hi64(y);
  const bool swap = hx != hy ? hx < hy : lo64(x) < lo64(y);
  order(x, y, swap);
  const uint64_t sign = (a.hi & kSign) ^ (swap ? kSign : 0);
  if (y == 0 || hi64(x) < kHidden) {
    // x - 0 (a itself when x is a), or subnormal - subnormal: exact.
    const u128 diff = x - y;
    return store(r, Bits{lo64(diff), hi64(diff) | sign});
  }
  const unsigned e = unsigned(hi64(x) >> 48);
  sub_aligned(r, sign, e, with_hidden(x), y, e - 1); // y subnormal, counted at exponent 1
}

// sign(a) * (|a| + |b|).
template <int Isa, class Op> ORU_QUAD_INLINE void addq_abs_impl(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  u128 x = magnitude(a), y = magnitude(b);
  // Larger exponent first; with equal exponents the order does not matter.
  order(x, y, hi64(x) < hi64(y));
  if (!ordered_normal(x, y)) return add_other(r, pa, pb);
  const uint64_t sign = a.hi & kSign;
  const unsigned ex = unsigned(hi64(x) >> 48), d = ex - unsigned(hi64(y) >> 48);
  const u128 sx = with_hidden(x), sy = with_hidden(y);
  if (d == 0) {
    // Same exponent: the sum lies in [2^113, 2^114), exactly one bit falls off.
    const u128 sum = sx + sy;
    return store_rounded_carry(r, sign, int(ex) + 1, sum >> 1, uint64_t(sum) << 63);
  }
  add_aligned(r, sign, ex, sx, sy, d);
}

// subq_abs for two normal operands up to one place apart: the difference may cancel to any
// depth, or to zero.
template <class Op> __attribute__((noinline)) void sub_close(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  u128 x = magnitude(a), y = magnitude(b);
  if (x == y) return store(r, _zerosq[rounding_direction() == kDown]);
  const bool swap = x < y;
  order(x, y, swap);
  const uint64_t sign = (a.hi & kSign) ^ (uint64_t(swap) << 63);
  const unsigned ex = unsigned(hi64(x) >> 48);
  sub_aligned(r, sign, ex, with_hidden(x), with_hidden(y), ex - unsigned(hi64(y) >> 48));
}

// An exact difference (diff : R) that cancelled two places or more, or to zero.
__attribute__((noinline)) inline void store_cancelled(void *r, uint64_t sign, unsigned e, u128 diff, uint64_t R) {
  if ((diff | R) == 0) return store(r, _zerosq[rounding_direction() == kDown]);
  store_difference(r, sign, e, diff, R);
}

// sign(a) * (|a| - |b|).
template <int Isa, class Op> ORU_QUAD_INLINE void subq_abs_impl(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  u128 x = magnitude(a), y = magnitude(b);
  // Ordered by the high words alone: where they are equal the exponents are, and sub_close orders
  // by the low words too.
  const bool swap = hi64(x) < hi64(y);
  order(x, y, swap);
  if (!ordered_normal(x, y)) return sub_other(r, pa, pb);
  const unsigned ex = unsigned(hi64(x) >> 48), d = ex - unsigned(hi64(y) >> 48);
  if (__builtin_expect(d < 2, 0)) return sub_close(r, pa, pb);
  const uint64_t sign = (a.hi & kSign) ^ (uint64_t(swap) << 63);
  u128 sy = with_hidden(y);
  uint64_t R = align(sy, d);
  // Two places apart or more the difference exceeds 2^111: normalised by at most one place, which
  // ex >= 3 allows, and taken without a branch (either is as likely).
  u128 diff = with_hidden(x) - sy - (R != 0);
  R = -R;
  const uint64_t h = hi64(diff), l = lo64(diff), s = (h >> 48) ^ 1;
  diff = make128((h << s) | ((l >> 63) & s), (l << s) | ((R >> 63) & s));
  store_rounded_carry(r, sign, int(ex - unsigned(s)), diff, R << s);
}

// The magnitude routines out of line, for what the signed path below leaves to them.
template <class Op> __attribute__((noinline)) void add_abs_rare(void *r, Op pa, Op pb) { addq_abs_impl<0>(r, pa, pb); }
template <class Op> __attribute__((noinline)) void sub_abs_rare(void *r, Op pa, Op pb) { subq_abs_impl<0>(r, pa, pb); }

// The inexact flag when R != 0, and the increment as round_sig_carry decides it, k the index of
// kRoundBias: the direction (away: bit 0 a positive inexact magnitude is rounded up, bit 1 a
// negative one) read beforehand without raising anything, so that it stays off the result's
// dependency chain, and bit 2 the sign. The flag comes
// from one double addition, exact when R is zero, so random exactness costs no branch; a zero R
// never carries whatever the bias.
inline uint64_t round_carry_any(u128 &sig, uint64_t R, uint64_t k) {
  alignas(16) static constexpr double kAddend[2] = {0.0, 0x1p-1022};
  double one = 1.0;
  __asm__ volatile("addsd %1, %0" : "+x"(one) : "m"(kAddend[R != 0]) : "memory");
  uint64_t sum;
  return __builtin_add_overflow(R, kRoundBias[k] + (lo64(sig) & kRoundBias[8 + k]), &sum);
}

// a + b (Subtract false) or a - b. Two normal operands, the larger exponent 2 or more, take one
// path: the magnitudes add or subtract by a mask, not a branch (in real work the signs are random,
// and so are exact results, equal exponents and the one-place normalisations). Over three words,
// the round word last: (sx : 0) + (sy : R), or plus the complement of (sy : R) and one, whose one
// the empty round word of sx takes without a carry. Only a difference that cancels two places or
// more (or to zero: either is exact, as the operands are then at most one place apart), and
// operands outside that range, leave it.
template <bool Subtract, class Op> ORU_QUAD_INLINE void add_or_sub(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  const uint64_t m = 0 - ((((a.hi ^ b.hi) >> 63) ^ uint64_t(Subtract))); // all ones: subtract
  u128 x = magnitude(a), y = magnitude(b);
  const bool swap = x < y;
  order(x, y, swap);
  const uint64_t hx = hi64(x), hy = hi64(y);
  if (__builtin_expect((hx - 2 * kHidden >= kExpField - 2 * kHidden) | (hy < kHidden), 0))
    return m ? sub_abs_rare(r, pa, pb) : add_abs_rare(r, pa, pb);
  // The larger magnitude's sign: a's, negated when b is larger and subtracted.
  const uint64_t sign = (a.hi & kSign) ^ ((uint64_t(swap) << 63) & m);
  const unsigned ex = unsigned(hx >> 48), d0 = ex - unsigned(hy >> 48);
  // The exponent, the sign and the rounding direction in one word (ex : sign : away): one register
  // fewer live across the alignment and the sum, which spills less (subtraction's latency 7% lower).
  const uint64_t ek = (uint64_t(ex) << 3) | (sign >> 61) | (3u ^ rounding_direction());
  // Beyond 127 places only a sticky bit of sy is left, and 127 places leave the same decisions.
  const unsigned d = d0 < 127 ? d0 : 127, t = d & 63;
  const uint64_t yl = lo64(y), yh = (hy & kFracHi) | kHidden;
  // sy >> t, and the bits of its low word that fall off, at the top of a word; then a whole word
  // more when d >= 64 (masks rather than conditions, which the compiler makes branches).
  const uint64_t big = 0 - uint64_t(d >> 6);
  const uint64_t sl = (yl >> t) | ((yh << 1) << (63 - t)), sh = yh >> t, o = (yl << 1) << (63 - t);
  const uint64_t R = (o & ~big) | ((sl | (o != 0)) & big);
  const uint64_t yl2 = (sl & ~big) | (sh & big), yh2 = sh & ~big;
  uint64_t zr = m & 1, zl = lo64(x), zh = (hx & kFracHi) | kHidden;
  __asm__("addq %[yr], %[zr]\n\t"
          "adcq %[yl], %[zl]\n\t"
          "adcq %[yh], %[zh]"
          : [zr] "+&r"(zr), [zl] "+&r"(zl), [zh] "+&r"(zh)
          : [yr] "r"(R ^ m), [yl] "r"(yl2 ^ m), [yh] "r"(yh2 ^ m)
          : "cc");
  if (__builtin_expect(zh < (kHidden >> 1), 0))
    return store_cancelled(r, (ek << 61) & kSign, unsigned(ek >> 3), make128(zh, zl), zr);
  // A sum reaching 2^113 moves right one place (the bit that falls off tops the round word, the old
  // one becomes sticky); a difference below 2^112 moves left one place, by doubling under a mask.
  // The doubling runs beside the right shift, from the sum itself, and is chosen after both.
  const uint64_t c = zh >> 49, l = zh < kHidden;
  uint64_t Rn = (zr >> c) | (zr & c) | ((zl & c) << 63);
  uint64_t lo = (zl >> c) | ((zh & c) << 63), hi = zh >> c;
  uint64_t dr = zr, dl = zl, dh = zh;
  __asm__("addq %[r], %[r]\n\t"
          "adcq %[l], %[l]\n\t"
          "adcq %[h], %[h]"
          : [r] "+&r"(dr), [l] "+&r"(dl), [h] "+&r"(dh)
          :
          : "cc");
  __asm__("cmpq %[k], %[zh]\n\t"
          "cmovbq %[dr], %[r]\n\t"
          "cmovbq %[dl], %[l]\n\t"
          "cmovbq %[dh], %[h]"
          : [r] "+r"(Rn), [l] "+r"(lo), [h] "+r"(hi)
          : [k] "r"(kHidden), [zh] "r"(zh), [dr] "r"(dr), [dl] "r"(dl), [dh] "r"(dh)
          : "cc");
  u128 sig = make128(hi, lo);
  sig += round_carry_any(sig, Rn, ek & 7);
  const uint64_t sign_out = (ek << 61) & kSign;
  const uint64_t mag = (((ek >> 3) + c - l - 1) << 48) + hi64(sig);
  if (__builtin_expect(mag >= kExpField, 0)) return store_overflow(r, sign_out);
  store(r, Bits{lo64(sig), mag | sign_out});
}

} // namespace oru::quad::addsub
