// The binary128 comparisons, for the units that call them (complex forms, reductions).
// Operands by address; results 0/1, or -1/0/+1 for the three-way forms. __eqq and __neq are quiet;
// the others raise invalid for any NaN operand and then return 0.
#pragma once
#include "quad/kv32_quad.h"

extern "C" {
ORU_EXPORT int __eqq(const void *a, const void *b);
ORU_EXPORT int __neq(const void *a, const void *b);
ORU_EXPORT int __ltq(const void *a, const void *b);
ORU_EXPORT int __leq(const void *a, const void *b);
ORU_EXPORT int __gtq(const void *a, const void *b);
ORU_EXPORT int __geq(const void *a, const void *b);
ORU_EXPORT int __compareq(const void *a, const void *b);
ORU_EXPORT int compareq(const void *a, const void *b);
}
