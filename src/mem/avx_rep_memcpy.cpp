// __zyrel_avx_rep_memcpy: the copy of AVX2 processors. 32-byte moves; medium copies go to the
// string move, copies beyond half the largest cache bypass it with streaming stores.
#include "mem/copy_kit.h"
#include "mem/fast_mem_ops.h"

using namespace oru::mem;

namespace {

// 32 <= n <= 256: n/32 moves from the start and one ending at the last byte.
ORU_KIT void table32(char *d, const char *s, size_t n) {
  switch (n / 32) {
  case 1: blocks<32, 1>(d, s, n); break;
  case 2: blocks<32, 2>(d, s, n); break;
  case 3: blocks<32, 3>(d, s, n); break;
  case 4: blocks<32, 4>(d, s, n); break;
  case 5: blocks<32, 5>(d, s, n); break;
  case 6: blocks<32, 6>(d, s, n); break;
  case 7: blocks<32, 7>(d, s, n); break;
  default: blocks<32, 7>(d, s, n); break; // 256: seven and one ending at the end
  }
}

} // namespace

extern "C" void *__zyrel_avx_rep_memcpy(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (n < 32) {
    upto<16>(d, s, n);
    return dst;
  }
  if (n <= 256) {
    table32(d, s, n);
    return dst;
  }
  // Head: bring the destination to a 32-byte boundary.
  const size_t h = (size_t)-(uintptr_t)d & 31;
  upto<16>(d, s, h);
  d += h, s += h, n -= h;
  if (n >= 256) {
    const uint64_t half = __liboru_data_cache_size_half;
    if (n >= half - half / 4) {
      if (n < __liboru_largest_cache_size_half) {
        _mm256_zeroupper();
        rep_movsb(d, s, n);
        return dst;
      }
      while (n >= 768) {
        prefetch0(s + 512), prefetch0(s + 576), prefetch0(s + 640), prefetch0(s + 704);
        run<32, 8, streaming>(d, s);
        d += 256, s += 256, n -= 256;
      }
      _mm_sfence();
    }
    while (n >= 256) {
      run<32, 8, cached_aligned>(d, s);
      d += 256, s += 256, n -= 256;
    }
  }
  // Tail: whole blocks up to the last 32-byte boundary of the destination, then the rest.
  const size_t whole = n & ~(size_t)31;
  for (size_t i = 0; i < whole; i += 32) Mv<32>::sta(d + i, Mv<32>::ld(s + i));
  upto<16>(d + whole, s + whole, n - whole);
  _mm256_zeroupper();
  return dst;
}
