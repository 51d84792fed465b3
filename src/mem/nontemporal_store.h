// The streaming store of vectorised loops, for one vector width W (32 or 64 bytes). The loop hands
// over each chunk staged in the context; full W-aligned vectors go to the destination with
// non-temporal stores, and an incomplete last vector waits in the context for the next call.
// No store fence: the loop that streams is the one that knows when the data must be visible.
#pragma once
#include <immintrin.h>
#include <string.h>

#include "mem/blocks.h"
#include "mem/fill.h"

namespace oru::mem::stream {

template <unsigned W> ORU_KIT void put_vector(unsigned char *dst, const unsigned char *src) {
  Mv<W>::stnt((char *)dst, Mv<W>::ld((const char *)src));
}

// The plain copies go through the C library: the upper vector halves are cleared first.
ORU_KIT void plain_copy(unsigned char *dst, const unsigned char *src, size_t n) {
  _mm256_zeroupper();
  memcpy(dst, src, n);
}

template <unsigned W> ORU_KIT void store(oru_stream_ctx *ctx, uint64_t n, int last) {
  const unsigned char *src = ctx->staged;
  // 1. A short call ends the stream: pending bytes first, then this call's, all plain.
  if (n < 4 * W) {
    plain_copy(ctx->dst, ctx->pending, ctx->npending);
    ctx->dst += ctx->npending;
    plain_copy(ctx->dst, src, n);
    ctx->dst += n;
    return;
  }
  // 2. The first call of a stream brings the destination to a vector boundary with plain stores.
  if (ctx->misalign != 0) {
    const uint64_t head = W - ctx->misalign % W;
    plain_copy(ctx->dst, src, head);
    ctx->dst += head, src += head, n -= head;
    ctx->misalign = 0;
  }
  // 3. Complete the vector left pending by the previous call.
  if (const uint64_t have = ctx->npending) {
    const uint64_t take = W - have;
    plain_copy(ctx->pending + have, src, take); // fewer than W bytes
    put_vector<W>(ctx->dst, ctx->pending);
    ctx->dst += W, src += take, n -= take;
    ctx->npending = 0;
  }
  // 4. Full vectors.
  for (; n >= W; n -= W, src += W, ctx->dst += W) put_vector<W>(ctx->dst, src);
  // 5. The rest ends the stream, or waits for the next call.
  if (last) {
    plain_copy(ctx->dst, src, n);
    ctx->dst += n;
  } else {
    plain_copy(ctx->pending, src, n);
    ctx->npending = n;
  }
}

} // namespace oru::mem::stream
