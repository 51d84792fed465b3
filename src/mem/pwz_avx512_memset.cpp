// __zyrel_pwz_avx512_memset: AVX-512 fill for code built for those processors (direct calls).
// Short and medium fills are straight-line overlapping 64-byte stores; from the fill-loop
// threshold on, the string store does the whole region.
#include "mem/fill.h"
#include "mem/blocks.h"

using namespace oru::mem::fill;

extern "C" ORU_EXPORT void *__zyrel_pwz_avx512_memset(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  const uint64_t pat = pattern(c);
  if (n > 128 && n > __liboru_set_loop_threshold) {
    _mm256_zeroupper();
    rep_stosb(p, n, pat);
    return dst;
  }
  if (n <= 256) {
    short_fill<64>(p, n, pat); // up to 63: 32-byte classes; 64..128: two; 129..256: four 64-byte stores
    return dst;
  }
  // Four unaligned stores at each end; between them aligned 256-byte blocks from the first
  // 256-byte boundary past the head to the last boundary before the end (the ends overlap them).
  ends<64, 4>(p, n, pat);
  char *const end = p + n;
  char *b = (char *)(((uintptr_t)p + 256) & ~(uintptr_t)255);
  char *const e = (char *)((uintptr_t)end & ~(uintptr_t)255);
  for (; b < e; b += 256)
    for (unsigned i = 0; i < 4; ++i) put_aligned<64>(b + 64 * i, pat);
  return dst;
}
