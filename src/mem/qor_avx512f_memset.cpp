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
  if (n <= 512) {
    n <= 256 ? span<64, 2>(p, n, pat) : span<64, 4>(p, n, pat);
    return dst;
  }
  // Head: one unaligned store covers the bytes up to the next 64-byte boundary.
  char *const end = p + n;
  put<64>(p, pat);
  p = (char *)(((uintptr_t)p + 64) & ~(uintptr_t)63);
  n = (size_t)(end - p);
  // Aligned 512-byte blocks, leaving 1..512 bytes for the tail.
  if (n > 512) {
    if (n < __liboru_largest_cache_size_quoter) {
      blocks<64, 8, false>(p, n - 1, pat);
    } else {
      blocks<64, 8, Stream>(p, n - 1, pat);
      if constexpr (Stream) _mm_sfence();
    }
  }
  // Tail: eight stores ending at the last byte (the region is longer than 512 bytes).
#pragma GCC unroll 8
  for (unsigned i = 8; i > 0; --i) put<64>(end - 64 * i, pat);
  return dst;
}

} // namespace

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_memset(void *dst, int c, size_t n) {
  return qor_fill<true>(dst, c, n);
}

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_rfo_memset(void *dst, int c, size_t n) {
  return qor_fill<false>(dst, c, n);
}
