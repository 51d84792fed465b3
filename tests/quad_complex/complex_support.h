// Helpers of the complex binary128 tests: values as __float128 (libgcc's soft arithmetic, which
// honours MXCSR's rounding direction, is the oracle), flags from MXCSR.
#pragma once
#include <stdint.h>
#include <string.h>

#include "quad/complex.h"
#include "quad/kv32_quad.h"
#include "support/mxcsr.h"

namespace cxtest {

using f128 = __float128;
struct alignas(16) C128 {
  f128 re, im;
};

using oru::test::kIE, oru::test::kOE, oru::test::kPE, oru::test::kUE, oru::test::kZE;
using oru::test::mxcsr_begin, oru::test::mxcsr_flags;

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
