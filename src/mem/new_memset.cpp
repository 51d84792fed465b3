// __zyrel_new_memset (also __zyrel_memset): the fill of the SSE2 level. 16-byte stores when the
// method word allows SSE2, 8-byte general-register stores otherwise; non-temporal stores only for
// regions larger than the whole largest cache, which a fill would otherwise flush entirely.
// Built without the loop vectoriser so the general-register path stays what it says.
#include "mem/fill.h"
#include "mem/blocks.h"

using namespace oru::mem::fill;

namespace {

// n in [0, 64]: 8-byte stores from both ends, shorter ones for the short counts.
ORU_KIT void upto64(char *p, size_t n, uint64_t pat) {
  if (n <= 32)
    short_fill<8>(p, n, pat);
  else
    ends<8, 4>(p, n, pat);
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
    // General registers, destination left as it is (8-byte stores need no alignment here).
    char *const end = p + n;
    if (n > __liboru_largest_cache_size) {
      p = loop<8, 8, true>(p, n, pat);
      _mm_sfence();
    } else {
      p = loop<8, 8, false>(p, n - 1, pat); // leaves 1..64 bytes
    }
    upto64(p, (size_t)(end - p), pat);
    return dst;
  }
  // SSE2: straight lines up to 256 bytes.
  if (n <= 256) {
    if (n <= 128)
      ends<16, 4>(p, n, pat);
    else if (n <= 192)
      ends<16, 6>(p, n, pat);
    else
      ends<16, 8>(p, n, pat);
    return dst;
  }
  // Aligned 128-byte blocks, non-temporal when what is left exceeds the largest cache.
  const size_t largest = __liboru_largest_cache_size;
  loop_and_tail<16, 8>(p, n, pat, [largest](size_t left) { return left > largest ? Body::Stream : Body::Cached; });
  return dst;
}

extern "C" ORU_EXPORT void *__zyrel_memset(void *dst, int c, size_t n) __attribute__((alias("__zyrel_new_memset")));
