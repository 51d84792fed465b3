// __zyrel_avx_rep_memset: the fill of the AVX2 level (what _zyrel_fast_memset takes there).
// 32-byte stores; from 15/16 of the first-level data cache the string store, which on these
// processors writes whole lines without reading them and beats any store loop.
#include "mem/fill.h"
#include "mem/fill_blocks.h"

using namespace oru::mem::fill;

extern "C" ORU_EXPORT void *__zyrel_avx_rep_memset(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  const uint64_t pat = pattern(c);
  if (n <= 128) {
    small<32>(p, n, pat);
    return dst;
  }
  if (n <= 256) {
    span<32, 4>(p, n, pat);
    return dst;
  }
  // 1. Head: one unaligned store covers the bytes up to the next 32-byte boundary.
  char *const end = p + n;
  put<32>(p, pat);
  p = (char *)(((uintptr_t)p + 32) & ~(uintptr_t)31);
  n = (size_t)(end - p);
  // 2. Body: the string store for what no longer fits the L1, else aligned 256-byte blocks.
  const size_t d = __liboru_data_cache_size;
  if (n >= 256 && n >= d - d / 16) {
    _mm256_zeroupper();
    rep_stosb(p, n, pat);
    return dst;
  }
  if (n > 256) p = blocks<32, 8, false>(p, n - 1, pat); // leave 1..256 bytes for the tail
  // 3. Tail: eight unaligned stores ending at the last byte; they overlap bytes already stored
  //    (the region is longer than 256 bytes), so every count needs the same straight line.
#pragma GCC unroll 8
  for (unsigned i = 8; i > 0; --i) put<32>(end - 32 * i, pat);
  (void)p;
  return dst;
}
