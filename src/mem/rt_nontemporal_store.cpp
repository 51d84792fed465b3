// The streaming store below the AVX2 level, and the selector's clones.
#include <string.h>

#include "mem/fill.h"

// Plain copies, nothing kept in the context.
extern "C" void __liboru_nontemporal_store_fallback(oru_stream_ctx *ctx, uint64_t n, int) {
  memcpy(ctx->dst, ctx->staged, n);
  ctx->dst += n;
}

#define ORU_SELECTOR_DEF "mem/rt_nontemporal_store.dispatch.def"
#include "cpu/selector_clones.h"
