// The streaming store below the AVX2 level, and the selector's clones.
#include <string.h>

#include "mem/fill.h"

// Plain copies, nothing kept in the context.
extern "C" void __liboru_nontemporal_store_fallback(oru_stream_ctx *ctx, uint64_t n, int) {
  memcpy(ctx->dst, ctx->staged, n);
  ctx->dst += n;
}

extern "C" {
ORU_PRIVATE void *stream_select_a(void) ORU_ASM_NAME("__liboru_get_nontemporal_store_func.a");
ORU_PRIVATE void *stream_select_V(void) ORU_ASM_NAME("__liboru_get_nontemporal_store_func.V");
ORU_PRIVATE void *stream_select_A(void) ORU_ASM_NAME("__liboru_get_nontemporal_store_func.A");

void *stream_select_a(void) { return (void *)&__liboru_nontemporal_store_512; }
void *stream_select_V(void) { return (void *)&__liboru_nontemporal_store_256; }
void *stream_select_A(void) { return (void *)&__liboru_nontemporal_store_fallback; }
}
