// _VEC_memcpy, _VEC_memset, _VEC_memzero (also under __zyrel_VEC_ names): block copy, fill and
// clear for generated code. Instead of a cache-size threshold they time one load from the
// destination: a destination the program has just touched is written through the cache, a cold
// one around it with non-temporal stores.
#include <emmintrin.h>
#include <x86intrin.h>

#include "mem/blocks.h"
#include "mem/fill.h"

namespace {

constexpr size_t kStringMax = 16384; // up to this count the string instructions do it all

ORU_KIT void movsq_movsb(unsigned char *d, const unsigned char *s, size_t n) {
  size_t q = n / 8, r = n % 8;
  __asm__ volatile("cld\n\trep movsq\n\tmov %3, %%rcx\n\trep movsb" : "+D"(d), "+S"(s), "+c"(q) : "r"(r) : "memory");
}

ORU_KIT void stosq_stosb(unsigned char *d, uint64_t pat, size_t n) {
  size_t q = n / 8, r = n % 8;
  __asm__ volatile("cld\n\trep stosq\n\tmov %3, %%rcx\n\trep stosb" : "+D"(d), "+c"(q) : "a"(pat), "r"(r) : "memory");
}

ORU_KIT uint32_t tsc_low() { return (uint32_t)__rdtsc(); }

// One timed load: cached when the probe load costs at most three times a load from our own stack
// frame. Each difference is taken on the low 32 bits of the counter, so a wrap in between is
// harmless.
__attribute__((noinline)) bool probe_hits(const volatile unsigned char *addr) {
  volatile unsigned char local = 0;
  const uint32_t t0 = tsc_low();
  (void)local;
  const uint32_t t1 = tsc_low();
  (void)*addr;
  const uint32_t t2 = tsc_low();
  return 3 * (int64_t)(uint32_t)(t1 - t0) >= (int64_t)(uint32_t)(t2 - t1);
}

// Whether the destination of an n-byte operation is taken to be in the cache.
bool destination_cached(const unsigned char *dst, size_t n) {
  const size_t l = n & ~(size_t)127;
  return probe_hits(dst + l / 4) || probe_hits(dst + l / 4 + l / 2);
}

// n/128 blocks of 128 bytes from a 16-aligned d, then the rest with the string instructions.
template <bool AlignedSrc, bool Stream> void copy_blocks(unsigned char *d, const unsigned char *s, size_t n) {
  using namespace oru::mem;
  for (size_t k = n / 128; k > 0; --k, d += 128, s += 128)
    run<16, 8, Stream ? streaming : cached_aligned, AlignedSrc>((char *)d, (const char *)s);
  if constexpr (Stream) _mm_sfence();
  _mm_empty();
  movsq_movsb(d, s, n % 128);
}

template <bool Stream> void fill_blocks(unsigned char *d, uint64_t pat, size_t n) {
  d = (unsigned char *)oru::mem::fill::loop<16, 8, Stream>((char *)d, n, pat);
  if constexpr (Stream) _mm_sfence();
  _mm_empty();
  stosq_stosb(d, pat, n % 128);
}

void vec_fill(unsigned char *d, int c, size_t n) {
  const uint64_t pat = oru::mem::fill::pattern(c);
  if (n > kStringMax) {
    if (const size_t mis = (uintptr_t)d % 16) {
      const size_t head = 16 - mis;
      stosq_stosb(d, pat, head); // fewer than 16 bytes: in effect one byte string store
      d += head, n -= head;
    }
  }
  if (n <= kStringMax) {
    stosq_stosb(d, pat, n);
    return;
  }
  if (destination_cached(d, n))
    fill_blocks<false>(d, pat, n);
  else
    fill_blocks<true>(d, pat, n);
}

} // namespace

extern "C" ORU_EXPORT void *_VEC_memcpy(void *dst, const void *src, size_t n) {
  unsigned char *d = (unsigned char *)dst;
  const unsigned char *s = (const unsigned char *)src;
  if (n > kStringMax) {
    // Align the destination; when both are misaligned alike this aligns the source too.
    if (const size_t mis = (uintptr_t)d % 16) {
      const size_t head = 16 - mis;
      movsq_movsb(d, s, head);
      d += head, s += head, n -= head;
    }
  }
  if (n <= kStringMax) {
    movsq_movsb(d, s, n);
    return dst;
  }
  const bool cached = destination_cached(d, n);
  const bool aligned_src = (uintptr_t)s % 16 == 0;
  if (cached)
    aligned_src ? copy_blocks<true, false>(d, s, n) : copy_blocks<false, false>(d, s, n);
  else
    aligned_src ? copy_blocks<true, true>(d, s, n) : copy_blocks<false, true>(d, s, n);
  return dst;
}

extern "C" ORU_EXPORT void *_VEC_memset(void *dst, int c, size_t n) {
  vec_fill((unsigned char *)dst, c, n);
  return dst;
}

extern "C" ORU_EXPORT void *_VEC_memzero(void *dst, int, size_t n) {
  vec_fill((unsigned char *)dst, 0, n);
  return dst;
}

extern "C" ORU_EXPORT void *__zyrel_VEC_memcpy(void *dst, const void *src, size_t n)
    __attribute__((alias("_VEC_memcpy")));
extern "C" ORU_EXPORT void *__zyrel_VEC_memset(void *dst, int c, size_t n) __attribute__((alias("_VEC_memset")));
extern "C" ORU_EXPORT void *__zyrel_VEC_memzero(void *dst, int ignored, size_t n)
    __attribute__((alias("_VEC_memzero")));
