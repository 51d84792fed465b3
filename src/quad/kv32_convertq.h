// What the binary128 conversions share with the 128-bit integer conversions.
#pragma once
#include <type_traits>

#include "quad/kv32_round.h"

namespace oru::quad {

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
