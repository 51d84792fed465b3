// __liboru_nontemporal_store_256: the streaming store with 32-byte vectors (AVX2 level).
#include "mem/nontemporal_store.h"

extern "C" ORU_EXPORT void __liboru_nontemporal_store_256(oru_stream_ctx *ctx, uint64_t n, int last) {
  oru::mem::stream::store<32>(ctx, n, last);
}
