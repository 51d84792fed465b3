// The binary128 conversions and negation, for the units that call them, and what they share with
// the 128-bit integer conversions. Into binary128: result address first. Out of it: operand address
// first; __qtoi and __qtoj then take the rounding code.
#pragma once
#include <stdint.h>

#include <type_traits>

#include "quad/kv32_round.h"

extern "C" {
ORU_EXPORT void __dtoq(void *result, double x);
ORU_EXPORT void __ftoq(void *result, float x);
ORU_EXPORT void __ltoq(void *result, long double x);
ORU_EXPORT void __itoq(void *result, int32_t x);
ORU_EXPORT void __utoq(void *result, uint32_t x);
ORU_EXPORT void __jtoq(void *result, int64_t x);
ORU_EXPORT void __ktoq(void *result, uint64_t x);
ORU_EXPORT void __negq(void *result, const void *a);
ORU_EXPORT double __qtod(const void *a);
ORU_EXPORT float __qtof(const void *a);
ORU_EXPORT long double __qtol(const void *a);
ORU_EXPORT int32_t __qtoi(const void *a, int code);
ORU_EXPORT int64_t __qtoj(const void *a, int code);
ORU_EXPORT uint32_t __qtou(const void *a);
ORU_EXPORT uint64_t __qtok(const void *a);
}

namespace oru::quad {

// A floating operand taken apart: sign, exponent field and significand with its leading bit
// (hidden or explicit) at F.prec - 1 for normal values (a subnormal, a zero: field 0 and no leading
// bit), in a word of type S (one word for every source but binary128).
template <typename S> struct Operand {
  bool neg;
  unsigned field;
  S sig;
};

// A float or double given as its encoding.
template <Format F, typename U> inline Operand<uint64_t> unpack(U bits) {
  constexpr int kW = F.prec - 1;
  const unsigned field = unsigned(bits >> kW) & F.max_field;
  const uint64_t frac = bits & ((U(1) << kW) - 1);
  return {bool(bits >> (sizeof(U) * 8 - 1)), field, frac | (field ? uint64_t(1) << kW : 0)};
}

inline Operand<u128> unpack_quad(Bits v) {
  const unsigned field = exp_field(v.hi);
  const u128 frac = (u128(v.hi & kFracHi) << 64) | v.lo;
  return {bool(v.hi >> 63), field, frac | (field ? u128(1) << 112 : 0)};
}

// The x87 layout keeps its integer bit, so the significand is the stored one as it stands.
inline Operand<uint64_t> unpack_extended(long double x) {
  const Extended e = from_long_double(x);
  return {bool(e.se >> 15), unsigned(e.se & 0x7FFF), e.sig};
}

// A value rounded to kExtended, in the x87 layout.
inline long double encode_extended(bool neg, const Rounded &r) {
  return to_long_double(Extended{uint64_t(r.sig), uint16_t((unsigned(neg) << 15) | r.field), {}});
}

// neg ? -mag : mag as binary128 at result: exact up to 113 bits, above that rounded in the MXCSR
// direction (read only then). Raises nothing. Zero is +0, stored as one 16-byte zero.
inline void integer_to_quad(void *result, u128 mag, bool neg) {
  if (mag == 0) {
    store(result, Bits{0, 0});
    return;
  }
  const u128 bits = encode<kQuad>(neg, round_to<kQuad>(mag, 0, neg));
  store(result, Bits{uint64_t(bits), uint64_t(bits >> 64)});
}

} // namespace oru::quad
