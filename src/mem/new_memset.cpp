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

// n in [0, 176) at a 16-aligned p: aligned 16-byte stores to the last boundary, then one store
// ending at the last byte (or the short table when fewer than 16 bytes remain in all).
ORU_INLINE void tail16(char *p, size_t n, uint64_t pat) {
  char *const end = p + n;
  if (n < 16) {
    upto64(p, n, pat);
    return;
  }
  char *const last = (char *)((uintptr_t)end & ~(uintptr_t)15);
  for (; p < last; p += 16) put_aligned<16>(p, pat);
  if (p != end) put<16>(end - 16, pat);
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
        for (unsigned i = 0; i < 8; ++i) _mm_stream_si64((long long *)(p + 8 * i), (long long)pat);
      _mm_sfence();
    } else {
      for (; (size_t)(end - p) > 64; p += 64)
        for (unsigned i = 0; i < 8; ++i) put<8>(p + 8 * i, pat);
    }
    upto64(p, (size_t)(end - p), pat);
    return dst;
  }
  // SSE2: one unaligned store covers the head up to the next 16-byte boundary.
  char *const end = p + n;
  put<16>(p, pat);
  p = (char *)(((uintptr_t)p + 16) & ~(uintptr_t)15);
  n = (size_t)(end - p);
  if (n >= 176) {
    if (n > __liboru_largest_cache_size) {
      p = blocks<16, 8, true>(p, n, pat);
      _mm_sfence();
    } else {
      p = blocks<16, 8, false>(p, n, pat);
    }
  }
  tail16(p, (size_t)(end - p), pat);
  return dst;
}

extern "C" ORU_EXPORT void *__zyrel_memset(void *dst, int c, size_t n)
    __attribute__((alias("__zyrel_new_memset")));
