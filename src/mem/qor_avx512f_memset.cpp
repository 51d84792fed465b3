// __zyrel_qor_avx512f_memset and __zyrel_qor_avx512f_rfo_memset: AVX-512F fills for direct calls.
// The first streams regions from a quarter of the first-level data cache on; the second keeps
// every store cached (for code that reads the region back at once).
#include "mem/fill.h"
#include "mem/fill_blocks.h"

using namespace oru::mem::fill;

namespace {

template <bool Stream> ORU_INLINE void *qor_fill(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  const uint64_t pat = pattern(c);
  if (n < 128) {
    small<64>(p, n, pat);
    return dst;
  }
  // Head: one unaligned store covers the bytes up to the next 64-byte boundary.
  char *const end = p + n;
  put<64>(p, pat);
  p = (char *)(((uintptr_t)p + 64) & ~(uintptr_t)63);
  n = (size_t)(end - p);
  if (n >= 512) {
    if (n < __liboru_largest_cache_size_quoter) {
      p = blocks<64, 8, false>(p, n, pat);
    } else {
      p = blocks<64, 8, Stream>(p, n, pat);
      if constexpr (Stream) _mm_sfence();
    }
  }
  // Tail (under 512 bytes, p aligned): aligned stores to the last boundary, then one store ending
  // at the last byte.
  char *const last = (char *)((uintptr_t)end & ~(uintptr_t)63);
  for (; p < last; p += 64) put_aligned<64>(p, pat);
  if (p != end) put<64>(end - 64, pat);
  return dst;
}

} // namespace

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_memset(void *dst, int c, size_t n) {
  return qor_fill<true>(dst, c, n);
}

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_rfo_memset(void *dst, int c, size_t n) {
  return qor_fill<false>(dst, c, n);
}
