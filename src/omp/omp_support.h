// Array reductions of vectorised loops: identity fill and final combine, for every element type
// and operation code the compiler emits.
#pragma once
#include <stdint.h>

#include "oru_export.h"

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
