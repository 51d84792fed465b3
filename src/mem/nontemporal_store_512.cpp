// __liboru_nontemporal_store_512: the streaming store with 64-byte vectors (AVX-512 level).
#include "mem/nontemporal_store.h"

extern "C" ORU_EXPORT void __liboru_nontemporal_store_512(oru_stream_ctx *ctx, uint64_t n, int last) {
  oru::mem::stream::store<64>(ctx, n, last);
}
