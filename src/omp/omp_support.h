// Array reductions of vectorised loops: identity fill and final combine, for every element type
// and operation code the compiler emits.
#pragma once
#include <stdint.h>

#include "oru_export.h"

namespace oru::omp {

// Element type codes. Odd integer codes are unsigned, even ones signed; codes 0..26 that name no
// type, and any above, are invalid.
enum Type : int32_t {
  kU8 = 1,
  kS8 = 2,
  kU16 = 3,
  kS16 = 4,
  kU32 = 5,
  kS32 = 6,
  kU64 = 7,
  kS64 = 8,
  kFloat = 9,
  kDouble = 10,
  kQuad = 13,
  kCxFloat = 20,
  kCxDouble = 21,
  kCxQuad = 23,
  kTypeCodes = 27, // codes 0..26 are looked up, every one above is invalid
};

// Operation codes: d = d op s.
enum Op : int32_t {
  kAdd = 1,
  kMul = 2,
  kSub = 3,
  kMax = 4,
  kMin = 5,
  kLogAnd = 6, // (d != 0 && s != 0)
  kLogOr = 7,
  kBitAnd = 8,
  kBitOr = 9,
  kXor = 10,
  kXorToo = 11, // a second code for exclusive or
  kEqv = 12,    // (d == s)
  kNeqv = 13,
  kOps = 13,
};

// The bit of op in an allowed-op mask.
constexpr unsigned op_bit(int op) { return 1u << (op - 1); }

} // namespace oru::omp

extern "C" {
ORU_EXPORT void __zyrel_reduction_init_array(void *dst, uint64_t count, int32_t op, int32_t type);
ORU_EXPORT void __zyrel_simd_reduction_final_array(void *dst, const void *src, uint64_t count, int32_t stride,
                                                   int32_t strided, int32_t op, int32_t type);
// The local worker: a dispatcher over the clones below (generic, AVX2, AVX-512), which give the
// same bits and flags; the wide ones hand what they do not widen to the generic one.
ORU_PRIVATE void reduction_final_strided(void *dst, const void *src, int32_t op, int32_t type, int64_t stride,
                                         uint64_t count);
#define ORU_REDUCTION_CLONE(fn, letter)                                                                                \
  ORU_PRIVATE void fn(void *dst, const void *src, int32_t op, int32_t type, int64_t stride, uint64_t count)            \
      ORU_ASM_NAME("reduction_final_strided." letter);
ORU_REDUCTION_CLONE(reduction_final_A, "A")
ORU_REDUCTION_CLONE(reduction_final_V, "V")
ORU_REDUCTION_CLONE(reduction_final_a, "a")
#undef ORU_REDUCTION_CLONE
}
