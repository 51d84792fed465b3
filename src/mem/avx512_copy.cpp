// The AVX-512 copies that generated code calls directly: __zyrel_pwz_avx512_memcpy (cached loop,
// string move between the copy-loop and string-move thresholds, streaming beyond) and
// __zyrel_qor_avx512f_memcpy / __zyrel_qor_avx512f_rfo_memcpy (512-byte loops; beyond half the
// largest cache the first streams, the second keeps its stores in the cache).
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"

using namespace oru::mem;

namespace {

template <bool Streaming> ORU_KIT void *qor(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (n < 128) {
    upto<64>(d, s, n);
    return dst;
  }
  const size_t h = (size_t) - (uintptr_t)d & 63;
  upto<32>(d, s, h);
  d += h, s += h, n -= h;
  if (n >= 512) {
    const bool big = n >= __liboru_largest_cache_size_half;
    if (big)
      for (int i = 0; i < 1536; i += 64) prefetch1(s + i);
    for (; n >= 512; n -= 512, d += 512, s += 512) {
#pragma GCC unroll 8
      for (int i = 0; i < 512; i += 64) prefetch1(s + 1536 + i);
      if (Streaming && big)
        run<64, 8, streaming>(d, s);
      else
        run<64, 8, cached_aligned>(d, s);
    }
    if (Streaming && big) _mm_sfence();
  }
  // Tail: 64-byte moves up to the last 64-byte boundary of the destination, then the rest.
  const size_t whole = n & ~(size_t)63;
  for (size_t i = 0; i < whole; i += 64) Mv<64>::sta(d + i, Mv<64>::ld(s + i));
  upto<32>(d + whole, s + whole, n - whole);
  _mm256_zeroupper();
  return dst;
}

} // namespace

extern "C" void *__zyrel_pwz_avx512_memcpy(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (n < 128) {
    upto<64>(d, s, n);
    return dst;
  }
  const uint64_t loop = __liboru_copy_loop_threshold, rep = __liboru_rep_move_threshold;
  // Below 256 bytes the loop path below has no room for its four closing moves, so such sizes
  // always take the straight-line path, whatever the thresholds say.
  if (n < 256 || (n <= 512 && n <= loop)) {
    if (n < 256)
      ends<64, 2>(d, s, n);
    else
      ends<64, 4>(d, s, n);
    _mm256_zeroupper();
    return dst;
  }
  if (n > loop && n < rep) {
    _mm256_zeroupper();
    rep_movsb(d, s, n);
    return dst;
  }
  char *const end = d + n;
  const char *const send = s + n;
  Mv<64>::st(d, Mv<64>::ld(s));
  const size_t adv = 64 - ((uintptr_t)d & 63);
  d += adv, s += adv, n -= adv;
  if (n > rep) {
    for (; n > 256; n -= 256, d += 256, s += 256) {
#pragma GCC unroll 8
      for (int i = 512; i <= 960; i += 64) prefetch0(s + i);
      run<64, 4, streaming>(d, s);
    }
    _mm_sfence();
  } else {
    for (; n > 256; n -= 256, d += 256, s += 256) run<64, 4, cached_aligned>(d, s);
  }
  run<64, 4, cached_unaligned>(end - 256, send - 256);
  _mm256_zeroupper();
  return dst;
}

extern "C" void *__zyrel_qor_avx512f_memcpy(void *dst, const void *src, size_t n) { return qor<true>(dst, src, n); }
extern "C" void *__zyrel_qor_avx512f_rfo_memcpy(void *dst, const void *src, size_t n) {
  return qor<false>(dst, src, n);
}
