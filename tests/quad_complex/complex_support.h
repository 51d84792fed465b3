// Helpers of the complex binary128 tests: values as __float128 (libgcc's soft arithmetic, which
// honours MXCSR's rounding direction, is the oracle), flags from MXCSR.
#pragma once
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include "quad/complex.h"
#include "quad/kv32_quad.h"

namespace cxtest {

using f128 = __float128;
struct alignas(16) C128 {
  f128 re, im;
};

inline constexpr unsigned kIE = 0x01, kZE = 0x04, kOE = 0x08, kUE = 0x10, kPE = 0x20;
inline void set_env(unsigned rc) { _mm_setcsr((_mm_getcsr() & ~0x603Fu) | 0x1F80u | (rc << 13)); }
inline unsigned flags() { return _mm_getcsr() & 0x3F; }

inline bool same_bits(f128 a, f128 b) { return memcmp(&a, &b, 16) == 0; }
inline uint64_t hi(f128 v) {
  uint64_t w[2];
  memcpy(w, &v, 16);
  return w[1];
}
inline uint64_t lo(f128 v) {
  uint64_t w[2];
  memcpy(w, &v, 16);
  return w[0];
}

} // namespace cxtest
