// __zyrel_new_memset (also __zyrel_memset): the fill of the SSE2 level. 16-byte stores when the
// method word allows SSE2, 8-byte general-register stores otherwise; non-temporal stores only for
// regions larger than the whole largest cache, which a fill would otherwise flush entirely.
// Built without the loop vectoriser so the general-register path stays what it says.
#include "mem/fill.h"
#include "mem/fill_blocks.h"

using namespace oru::mem::fill;

namespace {

// n in [0, 64]: chains of 8-byte stores, the short ones through the exact-count table.
ORU_INLINE void upto64(char *p, size_t n, uint64_t pat) {
  if (n <= 32)
    small<8>(p, n, pat);
  else
    span<8, 4>(p, n, pat);
}

} // namespace

extern "C" ORU_EXPORT void *__zyrel_new_memset(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  const uint64_t pat = pattern(c);
  if (n < 65) {
    upto64(p, n, pat);
    return dst;
  }
  if (__liboru_mem_ops_method < 2) {
    // General registers, destination left as it is.
    char *const end = p + n;
    if (n > __liboru_largest_cache_size) {
      for (; (size_t)(end - p) >= 64; p += 64)
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) _mm_stream_si64((long long *)(p + 8 * i), (long long)pat);
      _mm_sfence();
    } else {
      for (; (size_t)(end - p) > 64; p += 64)
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) put<8>(p + 8 * i, pat);
    }
    upto64(p, (size_t)(end - p), pat);
    return dst;
  }
  // SSE2: straight lines up to 256 bytes.
  if (n <= 256) {
    n <= 128 ? span<16, 4>(p, n, pat) : span<16, 8>(p, n, pat);
    return dst;
  }
  // One unaligned store covers the head up to the next 16-byte boundary.
  char *const end = p + n;
  put<16>(p, pat);
  p = (char *)(((uintptr_t)p + 16) & ~(uintptr_t)15);
  n = (size_t)(end - p);
  // Aligned 128-byte blocks, leaving 1..128 bytes for the tail.
  if (n > 128) {
    if (n > __liboru_largest_cache_size) {
      blocks<16, 8, true>(p, n - 1, pat);
      _mm_sfence();
    } else {
      blocks<16, 8, false>(p, n - 1, pat);
    }
  }
  // Tail: eight stores ending at the last byte (the region is longer than 256 bytes).
#pragma GCC unroll 8
  for (unsigned i = 8; i > 0; --i) put<16>(end - 16 * i, pat);
  return dst;
}

extern "C" ORU_EXPORT void *__zyrel_memset(void *dst, int c, size_t n)
    __attribute__((alias("__zyrel_new_memset")));
