// The binary128 layer every quad, integer-conversion and reduction unit shares: the value layout,
// the rounding-direction read, the exception helpers and the special-value tables.
//
// A value is 16 bytes, little-endian, 16-byte aligned, always passed by address (result first).
// The high word holds the sign (bit 63), the biased exponent (bits 48-62, bias 16383) and fraction
// bits 64-111; the low word holds fraction bits 0-63. Fraction bit 111 is the quiet bit of a NaN.
#pragma once
#include <stdint.h>

#include "fp/mxcsr.h"
#include "oru_export.h"

namespace oru::quad {

struct alignas(16) Bits {
  uint64_t lo;
  uint64_t hi;
};

inline constexpr uint64_t kSign = 0x8000000000000000ull;
inline constexpr uint64_t kExpField = 0x7FFF000000000000ull; // also the high word of +infinity
inline constexpr uint64_t kHidden = 0x0001000000000000ull;   // bit 112 of the significand
inline constexpr uint64_t kFracHi = kHidden - 1;               // fraction bits 64-111
inline constexpr uint64_t kQuiet = 0x0000800000000000ull;    // fraction bit 111
inline constexpr int kBias = 16383;
inline constexpr int kExpInfNaN = 0x7FFF;

// MXCSR.RC values as read_rounding_mode returns them.
enum Rounding : unsigned { kNearest = 0, kDown = 1, kUp = 2, kTowardZero = 3 };

// The rounding rules every binary128 operation and conversion applies, for a value with sign neg.
// A directed mode carries an inexact magnitude away from zero when it points that way.
constexpr bool directed_away(unsigned mode, bool neg) { return mode == (neg ? kDown : kUp); }
// An overflow delivers infinity (else the largest finite value) in nearest and away from zero.
constexpr bool overflows_to_inf(unsigned mode, bool neg) { return mode == kNearest || directed_away(mode, neg); }
// Whether an inexact magnitude is incremented: to nearest when the discarded part is above half
// (half and sticky) or exactly half with an odd kept part (ties to even), else by direction. The
// nearest test is bitwise, without a data-dependent branch. Pass sticky_or_odd = true to round a
// tie up and settle it to even afterwards.
constexpr bool increments(unsigned mode, bool neg, bool half, bool sticky_or_odd) {
  return mode == kNearest ? (half & sticky_or_odd) : directed_away(mode, neg);
}

// Operands are read whole before anything is written, so a result may alias an operand.
inline Bits load(const void *p) {
  Bits v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store(void *p, Bits v) { __builtin_memcpy(p, &v, sizeof v); }

inline unsigned exp_field(uint64_t hi) { return unsigned(hi >> 48) & 0x7FFF; }
// NaN: exponent all ones and a non-zero fraction (the high word without sign, with bit 0 forced
// when the low word is non-zero, exceeds the infinity pattern).
inline bool is_nan(Bits v) { return ((v.hi & ~kSign) | (v.lo != 0)) > kExpField; }
inline bool is_snan(Bits v) { return is_nan(v) && !(v.hi & kQuiet); }
inline bool is_inf(Bits v) { return (v.hi & ~kSign) == kExpField && v.lo == 0; }
inline bool is_zero(Bits v) { return ((v.hi & ~kSign) | v.lo) == 0; }
inline Bits quieted(Bits v) { return Bits{v.lo, v.hi | kQuiet}; }

// Equality of two values that are not NaNs: equal encodings, or two zeros of any sign.
inline bool same_value(Bits a, Bits b) {
  return a.lo == b.lo && (a.hi == b.hi || (((a.hi | b.hi) & ~kSign) | a.lo) == 0);
}

// The order of two values that are not NaNs: -1, 0 or 1. With NaNs excluded, the sign-magnitude
// encodings order like the values, infinities included, once the two zeros are made equal.
inline int three_way(Bits a, Bits b) {
  const unsigned __int128 ma = ((unsigned __int128)(a.hi & ~kSign) << 64) | a.lo;
  const unsigned __int128 mb = ((unsigned __int128)(b.hi & ~kSign) << 64) | b.lo;
  if ((ma | mb) == 0) return 0; // +0 = -0
  const bool na = a.hi >> 63, nb = b.hi >> 63;
  if (na != nb) return na ? -1 : 1;
  if (ma == mb) return 0;
  // Equal signs: the larger magnitude is the larger value when positive, the smaller when not.
  return (ma > mb) != na ? 1 : -1;
}

} // namespace oru::quad

extern "C" {

// MXCSR.RC (bits 13-14): 0 nearest-even, 1 down, 2 up, 3 toward zero. FTZ and DAZ are never
// consulted by binary128 code.
ORU_PRIVATE unsigned read_rounding_mode(void);

// Each helper performs one real double-precision SSE instruction that the compiler can neither fold
// nor drop, so the flag lands in MXCSR exactly as from hardware and an unmasked exception traps
// right there. Callers raise
// before they write their result. No helper reads or clears a flag; none raises DE.
ORU_PRIVATE void raise_invalid(void);   // +0/+0: IE
ORU_PRIVATE void raise_divbyzero(void); // 1/+0: ZE
ORU_PRIVATE void raise_overflow(void);  // DBL_MAX*DBL_MAX: OE, PE
ORU_PRIVATE void raise_underflow(void); // DBL_MIN*DBL_MIN: UE, PE
ORU_PRIVATE void raise_inexact(void);   // 1+DBL_MIN: PE

// Special values, read-only. _infsq and _maxnumq are indexed by the result's sign (1 negative),
// _zerosq by "the rounding direction is down".
ORU_PRIVATE extern const oru::quad::Bits _infsq[2];
ORU_PRIVATE extern const oru::quad::Bits _maxnumq[2];
ORU_PRIVATE extern const oru::quad::Bits _zerosq[2];
// The default NaN (negative, quiet, zero payload): the result of an invalid operation without a
// NaN operand.
ORU_PRIVATE extern const oru::quad::Bits QNaNIndefiniteq;
// 1.0 (the largest finite value and its negation are _maxnumq[0] and _maxnumq[1]).
ORU_PRIVATE extern const oru::quad::Bits __liboru_quad_one;

// The arithmetic entry points (kv32_addsubq, kv32_mulq, kv32_divq): result = a op b, correctly
// rounded in MXCSR's direction; the result may be the same object as an operand.
ORU_EXPORT void __addq(void *result, const void *a, const void *b);
ORU_EXPORT void __subq(void *result, const void *a, const void *b);
ORU_EXPORT void __mulq(void *result, const void *a, const void *b);
ORU_EXPORT void __divq(void *result, const void *a, const void *b);
}

namespace oru::quad {

// The helpers' operations themselves, for the arithmetic fast paths that want them without a call;
// the extern "C" helpers above are exactly these. The instruction is an asm volatile with a memory
// clobber: it is always executed, never moved, and no store of the caller's result can be moved
// ahead of it, so an unmasked exception still traps before the result is written.
namespace fp {
inline constexpr uint64_t kDblMax = 0x7FEFFFFFFFFFFFFFull;
inline constexpr uint64_t kDblMin = 0x0010000000000000ull;
inline constexpr uint64_t kDblOne = 0x3FF0000000000000ull;
template <char Op> inline void op(uint64_t x, uint64_t y) {
  double vx = __builtin_bit_cast(double, x);
  const double vy = __builtin_bit_cast(double, y);
  if constexpr (Op == '+') __asm__ volatile("addsd %1, %0" : "+x"(vx) : "x"(vy) : "memory");
  if constexpr (Op == '*') __asm__ volatile("mulsd %1, %0" : "+x"(vx) : "x"(vy) : "memory");
  if constexpr (Op == '/') __asm__ volatile("divsd %1, %0" : "+x"(vx) : "x"(vy) : "memory");
}
inline void invalid() { op<'/'>(0, 0); }
inline void divbyzero() { op<'/'>(kDblOne, 0); }
inline void overflow() { op<'*'>(kDblMax, kDblMax); }
inline void underflow() { op<'*'>(kDblMin, kDblMin); }
inline void inexact() { op<'+'>(kDblOne, kDblMin); }
// Invalid if `invalid`, else inexact if `inexact`, else nothing: one truncating conversion of 2^63
// (out of range), 0.5 (a fraction) or 0, chosen by index, so random outcomes cost no mispredicted
// branch. The three operands are normal or zero, so DAZ changes nothing.
inline void truncation_flags(bool invalid, bool inexact) {
  alignas(32) static constexpr double kOperand[4] = {0.0, 0.5, 0x1p63, 0x1p63};
  int64_t sink;
  __asm__ volatile("cvttsd2si %1, %0" : "=r"(sink) : "m"(kOperand[2 * unsigned(invalid) + unsigned(inexact)]) : "memory");
}
inline unsigned rounding_mode() {
  unsigned csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  return mxcsr::rounding(csr);
}
} // namespace fp

// The NaN rule shared by +, -, *, /; call only when a or b is a NaN. A signalling operand raises
// invalid. One NaN: it, quieted. A quiet and a signalling one: the quiet one. Two of one kind: the
// larger fraction, quieted; equal fractions: a if a is negative, else b. Signs are never changed.
inline Bits select_nan(Bits a, Bits b) {
  const bool na = is_nan(a), nb = is_nan(b);
  const bool sa = na && !(a.hi & kQuiet), sb = nb && !(b.hi & kQuiet);
  if (sa || sb) raise_invalid();
  Bits r;
  if (!nb) {
    r = a;
  } else if (!na) {
    r = b;
  } else if (sa != sb) {
    r = sa ? b : a;
  } else {
    const uint64_t fa = a.hi & (kFracHi), fb = b.hi & (kFracHi);
    if (fa != fb || a.lo != b.lo)
      r = (fa > fb || (fa == fb && a.lo > b.lo)) ? a : b;
    else
      r = (a.hi & kSign) ? a : b;
  }
  return quieted(r);
}

} // namespace oru::quad
