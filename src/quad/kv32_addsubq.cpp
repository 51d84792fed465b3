// Binary128 addition and subtraction by address: __addq and __subq, and the magnitude routines
// addq_abs and subq_abs built for the baseline (.A) and for SSE3 (.L) behind a dispatcher.
#include "oru_export.h"
#include "quad/kv32_addsub.h"

using namespace oru::quad;
using namespace oru::quad::addsub;

extern "C" {
// The clones of the dispatchers in kv32_addsubq.dispatch.def.
ORU_PRIVATE void addq_abs_L(void *r, const void *a, const void *b) ORU_ASM_NAME("addq_abs.L");
ORU_PRIVATE void addq_abs_A(void *r, const void *a, const void *b) ORU_ASM_NAME("addq_abs.A");
ORU_PRIVATE void subq_abs_L(void *r, const void *a, const void *b) ORU_ASM_NAME("subq_abs.L");
ORU_PRIVATE void subq_abs_A(void *r, const void *a, const void *b) ORU_ASM_NAME("subq_abs.A");
}

extern "C" {

void addq_abs_A(void *r, const void *a, const void *b) { addq_abs_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void addq_abs_L(void *r, const void *a, const void *b) { addq_abs_impl<1>(r, a, b); }
void subq_abs_A(void *r, const void *a, const void *b) { subq_abs_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void subq_abs_L(void *r, const void *a, const void *b) { subq_abs_impl<1>(r, a, b); }

// The entries carry the signed path inline, in the baseline build: the .L build compiles to the
// same instructions (this integer code gains nothing from SSE3), so they need no feature test and
// no jump. The magnitude dispatchers and their clones serve direct callers.
ORU_EXPORT void __addq(void *r, const void *a, const void *b) { add_or_sub<false>(r, a, b); }
ORU_EXPORT void __subq(void *r, const void *a, const void *b) { add_or_sub<true>(r, a, b); }
}
