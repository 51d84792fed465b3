// __zyrel_qor_avx512f_memset and __zyrel_qor_avx512f_rfo_memset: AVX-512F fills for direct calls.
// The first streams regions from a quarter of the first-level data cache on; the second keeps
// every store cached (for code that reads the region back at once).
#include "mem/fill.h"
#include "mem/blocks.h"

using namespace oru::mem::fill;

namespace {

template <bool Stream> ORU_KIT void *qor_fill(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  const uint64_t pat = pattern(c);
  if (n < 128) {
    short_fill<64>(p, n, pat);
    return dst;
  }
  if (n <= 1024) {
    // Straight lines: a loop of one or no trips here would be mispredicted half the time.
    n <= 256 ? ends<64, 2>(p, n, pat) : n <= 512 ? ends<64, 4>(p, n, pat) : ends<64, 8>(p, n, pat);
    return dst;
  }
  // Aligned 512-byte blocks; from a quarter of the first-level data cache on, non-temporal ones
  // (the cached variant still makes the choice, between two identical loops).
  const size_t quarter = __liboru_largest_cache_size_quoter;
  loop_and_tail<64, 8>(p, n, pat,
                   [quarter](size_t left) { return left < quarter || !Stream ? Body::Cached : Body::Stream; });
  return dst;
}

} // namespace

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_memset(void *dst, int c, size_t n) { return qor_fill<true>(dst, c, n); }

extern "C" ORU_EXPORT void *__zyrel_qor_avx512f_rfo_memset(void *dst, int c, size_t n) {
  return qor_fill<false>(dst, c, n);
}
