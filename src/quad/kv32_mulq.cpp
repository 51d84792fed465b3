// Binary128 multiplication: __mulq dispatches to __mulq.L (SSE3) or __mulq.A, one source.
#include "oru_export.h"
#include "quad/kv32_mul.h"

using namespace oru::quad;
using namespace oru::quad::mul;

extern "C" {
ORU_EXPORT void mulq_L(void *r, const void *a, const void *b) ORU_ASM_NAME("__mulq.L");
ORU_EXPORT void mulq_A(void *r, const void *a, const void *b) ORU_ASM_NAME("__mulq.A");
}

extern "C" {
void mulq_A(void *r, const void *a, const void *b) { mulq_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void mulq_L(void *r, const void *a, const void *b) { mulq_impl<1>(r, a, b); }
}
