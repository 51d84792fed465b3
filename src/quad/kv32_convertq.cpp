// Binary128 conversions to and from the other arithmetic types, and negation.
//
// Into binary128 everything is exact and raises nothing, signalling NaNs included (their payload is
// left-aligned, so the quiet bit lands on the quiet bit). Out of binary128:
//   - to double, float and x87 extended: correctly rounded in the MXCSR direction (also for the x87
//     result: its control word is not consulted), with overflow, after-rounding underflow and
//     inexact; a NaN keeps its sign and the top of its payload, is quieted, and a signalling one
//     raises invalid;
//   - to int32 and int64: in the direction of a rounding code argument (0 toward zero, 1 nearest
//     even, 2 down, 3 up; any other code rounds away from zero for int32 and toward zero for
//     int64), invalid and the integer indefinite for NaNs, infinities and rounded values out of
//     range, else inexact when a fraction was dropped;
//   - to uint32 and uint64: truncated; a negative value of magnitude 1 or more is invalid.
#include "quad/kv32_convertq.h"

#include "quad/kv32_round.h"

using namespace oru::quad;

namespace {

constexpr int kFracBits = 112;

inline void store128(void *result, u128 bits) { store(result, Bits{uint64_t(bits), uint64_t(bits >> 64)}); }

// ---- widening --------------------------------------------------------------------------------

// A float or double (F) given as its encoding, re-encoded in binary128.
template <Format F, typename U> void widen(void *result, U bits) {
  constexpr int kW = F.prec - 1; // stored fraction bits
  const Operand<uint64_t> x = unpack<F>(bits);
  const u128 sign = u128(x.neg) << 127;
  uint64_t frac = x.sig & ((uint64_t(1) << kW) - 1);
  unsigned qfield;
  if (x.field == F.max_field) {
    qfield = kExpInfNaN; // infinity or NaN: the payload moves up unchanged
  } else if (x.field != 0) {
    qfield = x.field - F.bias + kBias;
  } else if (frac == 0) {
    store128(result, sign);
    return;
  } else {
    // Subnormal: bring the leading one to the hidden position.
    const int s = kW - (63 - __builtin_clzll(frac));
    frac = (frac << s) & ((uint64_t(1) << kW) - 1);
    qfield = unsigned(1 - s - F.bias + kBias);
  }
  store128(result, sign | (u128(qfield) << kFracBits) | (u128(frac) << (kFracBits - kW)));
}

// ---- integers into binary128 -------------------------------------------------------------------

// The integer whose two's complement is x (negative when neg = 1, and then x != 0), exactly, with
// no branch on the sign or the magnitude, which random integers mispredict. Zero is +0.
inline void word_to_quad(void *result, uint64_t neg, uint64_t x) {
  const uint64_t mag = (x ^ (0 - neg)) + neg;
  const int lz = __builtin_clzll(mag | 1);
  const uint64_t frac = (mag << lz) << 1; // the fraction below the leading one, left-aligned
  const uint64_t field = uint64_t(kBias + 63 - lz) & (0 - uint64_t(mag != 0));
  store(result, Bits{frac << 48, neg << 63 | field << 48 | frac >> 16});
}
inline void word_to_quad(void *result, int64_t x) { word_to_quad(result, uint64_t(x) >> 63, uint64_t(x)); }

// ---- narrowing to floating types -------------------------------------------------------------

// The binary128 value at a, rounded to F: the outcome is raised, the result returned rounded.
// NaNs: quiet, same sign, payload bits just below the quiet bit truncated to the target's width.
template <Format F> Rounded narrow(Bits v, bool &neg) {
  const Operand<u128> x = unpack_quad(v);
  neg = x.neg;
  constexpr u128 kLead = u128(1) << (F.prec - 1);
  if (x.field == kExpInfNaN) {
    if (x.sig == u128(1) << kFracBits) return {F.max_field, kLead, Outcome::kExact};
    if (!(v.hi & kQuiet)) raise_invalid();
    // Payload including the quiet bit, the quiet bit forced, and the leading (integer) bit set
    // (the shift brings the source's own leading bit there).
    const u128 payload = x.sig >> (kFracBits + 1 - F.prec);
    return {F.max_field, kLead | (kLead >> 1) | payload, Outcome::kExact};
  }
  if (x.field == 0 && x.sig == 0) return {0, 0, Outcome::kExact};
  // A normal source has its leading one at bit 112, which makes the common path constant shifts;
  // for double and float its top 63 bits and a sticky bit carry everything the rounding needs.
  Rounded r;
  if (x.field == 0) {
    r = round_to<F>(x.sig, 1 - kBias - kFracBits, neg);
  } else if constexpr (F.prec <= 62) {
    const uint64_t m64 = uint64_t(x.sig >> 49) | ((uint64_t(x.sig) << 15) != 0);
    r = round_at<F, uint64_t>(m64, 63, int(x.field) - kBias - kFracBits + 49, neg);
  } else {
    r = round_at<F, u128>(x.sig, kFracBits, int(x.field) - kBias - kFracBits, neg);
  }
  raise_outcome(r.outcome);
  return r;
}

// ---- narrowing to integers -------------------------------------------------------------------

// A finite value as sign, unbiased exponent and its 113-bit significand left-aligned in two words:
// top holds significand bits 112-49 (the leading one at bit 63 for a normal value), rest the
// remaining 49 bits at its top. The value is top.rest * 2^(exp - 63). Subnormals scale as field 1.
struct Parts {
  bool neg;
  int exp;
  uint64_t top, rest;
};
inline Parts split(Bits v) {
  const Operand<u128> x = unpack_quad(v);
  return {x.neg, int(x.field ? x.field : 1) - kBias, uint64_t(x.sig >> 49), uint64_t(x.sig) << 15};
}

// The value of p split at the binary point, for 0 <= p.exp <= 63: the integer part, and the
// fraction left-aligned in a word with every lower bit ORed into bit 0. Shifts by 64 are done in
// two steps.
inline uint64_t integer_part(const Parts &p) { return p.top >> (63 - p.exp); }
inline uint64_t fraction_word(const Parts &p) {
  const int k = p.exp + 1; // integer bits, 1..64
  const uint64_t f = ((p.top << (k - 1)) << 1) | (p.rest >> (64 - k));
  return f | (((p.rest << (k - 1)) << 1) != 0);
}
// The fraction word of a value below 1 (p.exp < 0): top.rest shifted right by -exp - 1, sticky.
inline uint64_t small_fraction_word(const Parts &p) {
  const int s = -p.exp - 1;
  if (s >= 64) return (p.top | p.rest) != 0;
  return (s ? p.top >> s : p.top) | (((s ? p.top << (64 - s) : 0) | p.rest) != 0);
}

// Applies the sign and the range test common to both signed layouts: the rounded magnitude must
// stay within the signed range of its sign, 2^(Bits-1) - 1 above zero and 2^(Bits-1) below. Without
// a branch on the sign, which random data mispredicts.
template <typename S> inline bool fits(bool neg, uint64_t mag, bool carried, S &out) {
  const uint64_t flip = 0 - uint64_t(neg);
  out = S((mag ^ flip) - flip);
  return !carried & (mag <= (uint64_t(1) << (8 * sizeof(S) - 1)) - 1 + neg);
}

template <typename S> inline S indefinite() { return S(std::make_unsigned_t<S>(1) << (8 * sizeof(S) - 1)); }

template <typename U> U to_unsigned(const void *a) {
  const Bits v = load(a);
  if (exp_field(v.hi) == kExpInfNaN) {
    raise_invalid();
    return indefinite<std::make_signed_t<U>>();
  }
  const Parts p = split(v);
  if (p.exp < 0) {
    if (p.top | p.rest) raise_inexact();
    return 0;
  }
  if (p.neg || p.exp >= int(8 * sizeof(U))) {
    raise_invalid();
    return indefinite<std::make_signed_t<U>>();
  }
  if (fraction_word(p)) raise_inexact();
  return U(integer_part(p));
}

// The rounding codes of __qtoi and __qtoj as directions; any other code rounds away from zero for
// int32 and toward zero for int64.
inline constexpr unsigned kCodeDirection[4] = {kTowardZero, kNearest, kDown, kUp};

// A signed result through two words: the integer part, and the fraction left-aligned with a
// sticky bit 0.
template <typename S> S to_signed(const void *a, int code) {
  const Bits v = load(a);
  const Parts p = split(v);
  S out;
  if (exp_field(v.hi) == kExpInfNaN || p.exp >= int(8 * sizeof(S))) {
    raise_invalid();
    return indefinite<S>();
  }
  const uint64_t ipart = p.exp >= 0 ? integer_part(p) : 0;
  const uint64_t fword = p.exp >= 0 ? fraction_word(p) : small_fraction_word(p);
  bool inc = false;
  if (fword) {
    if (unsigned(code) < 4)
      inc = increments(kCodeDirection[code], p.neg, fword >> 63, ((fword << 1) != 0) | (ipart & 1));
    else
      inc = sizeof(S) < 8;
  }
  const uint64_t mag = ipart + inc;
  if (!fits(p.neg, mag, inc && mag == 0, out)) {
    raise_invalid();
    return indefinite<S>();
  }
  if (fword) raise_inexact();
  return out;
}

} // namespace

void __dtoq(void *result, double x) { widen<kDouble>(result, __builtin_bit_cast(uint64_t, x)); }
void __ftoq(void *result, float x) { widen<kFloat>(result, __builtin_bit_cast(uint32_t, x)); }

void __ltoq(void *result, long double x) {
  // Sign and exponent carry over as they are; the explicit integer bit is dropped, the 63 fraction
  // bits go to the top of the 112: exact for every canonical value, denormals and NaNs included.
  const Operand<uint64_t> e = unpack_extended(x);
  const uint64_t frac = e.sig & ~kSign;
  store(result, Bits{frac << 49, (uint64_t(e.neg) << 63) | (uint64_t(e.field) << 48) | (frac >> 15)});
}

void __itoq(void *result, int32_t x) { word_to_quad(result, int64_t(x)); }
void __utoq(void *result, uint32_t x) { word_to_quad(result, int64_t(x)); }
void __jtoq(void *result, int64_t x) { word_to_quad(result, uint64_t(x) >> 63, uint64_t(x)); }
void __ktoq(void *result, uint64_t x) { word_to_quad(result, 0, x); }

void __negq(void *result, const void *a) {
  const Bits v = load(a);
  store(result, Bits{v.lo, v.hi ^ kSign});
}

double __qtod(const void *a) {
  bool neg;
  const Rounded r = narrow<kDouble>(load(a), neg);
  return __builtin_bit_cast(double, uint64_t(encode<kDouble>(neg, r)));
}

float __qtof(const void *a) {
  bool neg;
  const Rounded r = narrow<kFloat>(load(a), neg);
  return __builtin_bit_cast(float, uint32_t(encode<kFloat>(neg, r)));
}

long double __qtol(const void *a) {
  bool neg;
  const Rounded r = narrow<kExtended>(load(a), neg);
  return encode_extended(neg, r);
}

int32_t __qtoi(const void *a, int code) { return to_signed<int32_t>(a, code); }
int64_t __qtoj(const void *a, int code) { return to_signed<int64_t>(a, code); }

uint32_t __qtou(const void *a) { return to_unsigned<uint32_t>(a); }
uint64_t __qtok(const void *a) { return to_unsigned<uint64_t>(a); }
