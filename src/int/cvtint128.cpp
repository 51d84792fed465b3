// Conversions between 128-bit integers and float, double, x87 extended and binary128.
// A 128-bit integer travels as two 64-bit halves, low first, and comes back in RAX:RDX.
//
// Floating to integer always truncates (MXCSR.RC is not read): a magnitude below 1 gives 0 (with
// inexact unless it was a zero, for either sign and either target); out of range (unsigned:
// negative or 2^128 and above; signed: magnitude 2^127 and above, -2^127 included), NaN or infinity
// raises invalid and returns the indefinite 2^127 (high half 0x8000000000000000, low half 0);
// otherwise inexact when bits were dropped.
// Integer to floating is correctly rounded in the MXCSR direction and raises no flag at all, not
// even when a value near 2^128 rounds to float infinity.
#include "quad/kv32_convertq.h"

using namespace oru::quad;

namespace {

constexpr u128 kIndefinite = u128(1) << 127;

template <Format F, bool Signed, typename S> u128 to_int128(Operand<S> x) {
  if (x.field < unsigned(F.bias)) {
    if (x.field != 0 || x.sig != 0) raise_inexact();
    return 0;
  }
  // NaNs and infinities fail here through their exponent field.
  const bool out_of_range =
      Signed ? x.field >= unsigned(F.bias + 127) : x.neg || x.field >= unsigned(F.bias + 128);
  if (out_of_range) {
    raise_invalid();
    return kIndefinite;
  }
  const int shift = int(x.field) - F.bias - (F.prec - 1);
  u128 mag;
  if (shift >= 0) {
    mag = u128(x.sig) << shift;
  } else {
    mag = x.sig >> -shift; // -shift < F.prec: within the word
    if (x.sig & ((S(1) << -shift) - 1)) raise_inexact();
  }
  const u128 flip = 0 - u128(Signed && x.neg);
  return (mag ^ flip) - flip;
}

// The magnitude of a signed or unsigned 128-bit argument, and its sign.
template <bool Signed> inline u128 magnitude(uint64_t lo, uint64_t hi, bool &neg) {
  const u128 v = (u128(hi) << 64) | lo;
  neg = Signed && (hi >> 63);
  const u128 flip = 0 - u128(neg); // two's-complement negation without a branch on the sign
  return (v ^ flip) - flip;
}

template <Format F, bool Signed> inline Rounded from_int128(uint64_t lo, uint64_t hi, bool &neg) {
  const u128 mag = magnitude<Signed>(lo, hi, neg);
  if (mag == 0) return {0, 0, Outcome::kExact}; // +0
  return round_to<F>(mag, 0, neg);
}

template <bool Signed> inline float to_float(uint64_t lo, uint64_t hi) {
  bool neg;
  const Rounded r = from_int128<kFloat, Signed>(lo, hi, neg);
  return __builtin_bit_cast(float, uint32_t(encode<kFloat>(neg, r)));
}
template <bool Signed> inline double to_double(uint64_t lo, uint64_t hi) {
  bool neg;
  const Rounded r = from_int128<kDouble, Signed>(lo, hi, neg);
  return __builtin_bit_cast(double, uint64_t(encode<kDouble>(neg, r)));
}
template <bool Signed> inline long double to_extended(uint64_t lo, uint64_t hi) {
  bool neg;
  const Rounded r = from_int128<kExtended, Signed>(lo, hi, neg);
  return encode_extended(neg, r);
}
template <bool Signed> inline void to_quad(void *result, uint64_t lo, uint64_t hi) {
  bool neg;
  const u128 mag = magnitude<Signed>(lo, hi, neg);
  integer_to_quad(result, mag, neg);
}

} // namespace

oru_u128 __fton(float x) { return to_int128<kFloat, false>(unpack<kFloat>(__builtin_bit_cast(uint32_t, x))); }
oru_s128 __ftom(float x) { return to_int128<kFloat, true>(unpack<kFloat>(__builtin_bit_cast(uint32_t, x))); }
oru_u128 __dton(double x) { return to_int128<kDouble, false>(unpack<kDouble>(__builtin_bit_cast(uint64_t, x))); }
oru_s128 __dtom(double x) { return to_int128<kDouble, true>(unpack<kDouble>(__builtin_bit_cast(uint64_t, x))); }
oru_u128 __lton(long double x) { return to_int128<kExtended, false>(unpack_extended(x)); }
oru_s128 __ltom(long double x) { return to_int128<kExtended, true>(unpack_extended(x)); }
oru_u128 __qton(const void *a) { return to_int128<kQuad, false>(unpack_quad(load(a))); }
oru_s128 __qtom(const void *a) { return to_int128<kQuad, true>(unpack_quad(load(a))); }

float __ntof(uint64_t lo, uint64_t hi) { return to_float<false>(lo, hi); }
float __mtof(uint64_t lo, uint64_t hi) { return to_float<true>(lo, hi); }
double __ntod(uint64_t lo, uint64_t hi) { return to_double<false>(lo, hi); }
double __mtod(uint64_t lo, uint64_t hi) { return to_double<true>(lo, hi); }
long double __ntol(uint64_t lo, uint64_t hi) { return to_extended<false>(lo, hi); }
long double __mtol(uint64_t lo, uint64_t hi) { return to_extended<true>(lo, hi); }
void __ntoq(void *result, uint64_t lo, uint64_t hi) { to_quad<false>(result, lo, hi); }
void __mtoq(void *result, uint64_t lo, uint64_t hi) { to_quad<true>(result, lo, hi); }
