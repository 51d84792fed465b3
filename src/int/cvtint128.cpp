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

// Whether bits were dropped and which way the significand shifts decide no branch (random operands
// would mispredict both): it sits left-aligned in 128 bits and shifts right to its integer place,
// and one selected conversion raises the flag. Only values below 1 and out of range branch.
template <Format F, bool Signed, typename S> u128 to_int128(Operand<S> x) {
  const int lead = int(x.field) - F.bias; // the leading bit's position, negative below 1
  const bool small = lead < 0;
  // NaNs and infinities fail here through their exponent field.
  const bool out_of_range = !small && (Signed ? lead >= 127 : x.neg || lead >= 128);
  const int p = small | out_of_range ? 0 : lead;
  const u128 top = u128(x.sig) << (128 - F.prec);
  const u128 mag = small | out_of_range ? 0 : top >> (127 - p);
  const bool lost = small ? (x.field != 0 || x.sig != 0) : ((top << p) << 1) != 0;
  oru::quad::fp::truncation_flags(out_of_range, lost);
  const u128 flip = 0 - u128(Signed && x.neg);
  return out_of_range ? kIndefinite : (mag ^ flip) - flip;
}

// Float and double: below 2^63 the processor's truncating conversion gives the value and the
// inexact flag (it is given 0 otherwise, so that it raises nothing); from there on the value is an
// integer, its significand shifted into place. Zero and subnormals (which DAZ would hide from the
// processor) and the values out of range go the general way.
template <Format F, bool Signed, typename T> u128 to_int128_sse(T x) {
  using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  const U bits = __builtin_bit_cast(U, x);
  const unsigned field = unsigned(bits >> (F.prec - 1)) & F.max_field;
  const bool neg = bits >> (8 * sizeof(U) - 1);
  const int lead = int(field) - F.bias;
  if (__builtin_expect(field == 0 || lead >= (Signed ? 127 : 128) || (!Signed && neg && lead >= 0), 0))
    return to_int128<F, Signed>(unpack<F>(bits));
  // Whether the value is below 2^63 is random for random operands: both results are formed and
  // one is taken by a mask, which the empty asm keeps the compiler from making a branch again.
  uint64_t small = 0 - uint64_t(lead < 63);
  __asm__("" : "+r"(small));
  const T within = __builtin_bit_cast(T, U(bits & small));
  int64_t t;
  if constexpr (sizeof(T) == 4) __asm__ volatile("cvttss2si %1, %0" : "=r"(t) : "x"(within) : "memory");
  else __asm__ volatile("cvttsd2si %1, %0" : "=r"(t) : "x"(within) : "memory");
  const uint64_t sig = (uint64_t(bits) & ((uint64_t(1) << (F.prec - 1)) - 1)) | uint64_t(1) << (F.prec - 1);
  const u128 mag = u128(sig) << ((lead - (F.prec - 1)) & 127);
  const u128 flip = 0 - u128(neg);
  const u128 pick = u128(__int128(int64_t(small)));
  return (u128(__int128(t)) & pick) | (((mag ^ flip) - flip) & ~pick);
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

oru_u128 __fton(float x) { return to_int128_sse<kFloat, false>(x); }
oru_s128 __ftom(float x) { return to_int128_sse<kFloat, true>(x); }
oru_u128 __dton(double x) { return to_int128_sse<kDouble, false>(x); }
oru_s128 __dtom(double x) { return to_int128_sse<kDouble, true>(x); }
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
