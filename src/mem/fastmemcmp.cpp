// _zyrel_fast_memcmp and __zyrel_new_memcmp: memcmp that answers exactly -1, 0 or +1, both from
// one body. Short counts compare overlapping 8- or 4-byte words (at the first unequal pair the
// byte-reversed words order like the bytes in address order, so one unsigned comparison settles
// it); longer ones take 16-byte chunks (SSE2, the baseline) and find the first differing byte
// from the chunk's mask.
#include <emmintrin.h>

#include "mem/blocks.h"
#include "mem/fill.h"

namespace {

using oru::mem::Mv;

template <unsigned W> ORU_KIT auto load(const unsigned char *p) { return Mv<W>::ld((const char *)p); }

// Order of two unequal little-endian words by their lowest-addressed differing byte.
ORU_KIT int word_order(uint64_t a, uint64_t b) { return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1; }

// Sign of the difference of two unsigned numbers, without a branch.
template <typename T> ORU_KIT long order(T x, T y) { return (long)(x > y) - (long)(x < y); }

} // namespace

// Bit i set where byte i of the two 16-byte chunks differs.
ORU_KIT unsigned chunk_diff(const unsigned char *a, const unsigned char *b) {
  const __m128i x = load<16>(a), y = load<16>(b);
  return ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) & 0xFFFF;
}

ORU_KIT long byte_order(const unsigned char *a, const unsigned char *b, unsigned i) { return a[i] < b[i] ? -1 : 1; }

// Chunks at x + each offset: their equality masks are combined, and only when one differs are
// they searched in order; -1, 0 or +1. The offsets ascend, each at most 16 past the previous, or
// start again lower only once the chunks before cover every byte below the new one (a chunk that
// overlaps an equal stretch can only differ past it), so the first difference found is the
// lowest-addressed one. Unrolled, so the offsets stay constants and registers rather than a
// table on the stack.
template <size_t K> ORU_KIT long chunks(const unsigned char *x, const unsigned char *y, const size_t (&offs)[K]) {
  __m128i eq = _mm_set1_epi8(-1);
#pragma GCC unroll 8
  for (size_t o : offs) eq = _mm_and_si128(eq, _mm_cmpeq_epi8(load<16>(x + o), load<16>(y + o)));
  if (_mm_movemask_epi8(eq) == 0xFFFF) return 0;
#pragma GCC unroll 8
  for (size_t o : offs)
    if (const unsigned d = chunk_diff(x + o, y + o)) return byte_order(x + o, y + o, (unsigned)__builtin_ctz(d));
  __builtin_unreachable();
}
ORU_KIT long chunks4(const unsigned char *x, const unsigned char *y, size_t o1, size_t o2, size_t o3) {
  const size_t offs[4] = {0, o1, o2, o3};
  return chunks(x, y, offs);
}

// Overlapping units finish every count: a later unit that overlaps an equal earlier one can only
// differ past the overlap, so the first difference found is still the lowest-addressed one.
ORU_KIT long compare(const unsigned char *a, const unsigned char *b, size_t n) {
  if (n < 16) {
    if (n >= 8) {
      uint64_t x = load<8>(a), y = load<8>(b);
      if (x == y) x = load<8>(a + n - 8), y = load<8>(b + n - 8);
      return x == y ? 0 : word_order(x, y);
    }
    // 4..7: the first and the last four bytes, big-endian, as one number; 1..3: the first, the
    // middle and the last byte likewise. Either orders like the bytes, with no branch on the data
    // or on the count's low bits.
    if (n >= 4) {
      const auto word = [n](const unsigned char *p) ORU_KIT_LAMBDA {
        return (uint64_t)__builtin_bswap32(load<4>(p)) << 32 | __builtin_bswap32(load<4>(p + n - 4));
      };
      return order(word(a), word(b));
    }
    if (n == 0) return 0;
    const auto bytes = [n](const unsigned char *p) ORU_KIT_LAMBDA {
      return (uint32_t)p[0] << 16 | (uint32_t)p[n / 2] << 8 | p[n - 1];
    };
    return order(bytes(a), bytes(b));
  }
  if (n <= 32) {
    if (const unsigned d = chunk_diff(a, b)) return byte_order(a, b, (unsigned)__builtin_ctz(d));
    return chunks4(a + n - 16, b + n - 16, 0, 0, 0);
  }
  if (n <= 64) return chunks4(a, b, 16, n - 32, n - 16);
  if (n <= 128) {
    // The first 64 bytes and the last 64 under one test.
    const size_t offs[8] = {0, 16, 32, 48, n - 64, n - 48, n - 32, n - 16};
    return chunks(a, b, offs);
  }
  // The first 64 bytes, then 64-byte blocks from the first 16-byte boundary of a
  // past them (so a's chunks are aligned and each compare takes it straight from memory), the last
  // block ending at the last byte; overlapping bytes have already been found equal.
  if (const long r = chunks4(a, b, 16, 32, 48)) return r;
  for (size_t i = 64 - ((uintptr_t)a & 15); i + 64 < n; i += 64) {
    __m128i eq = _mm_set1_epi8(-1);
#pragma GCC unroll 4
    for (unsigned k = 0; k < 64; k += 16)
      eq = _mm_and_si128(eq, _mm_cmpeq_epi8(Mv<16>::lda((const char *)a + i + k), load<16>(b + i + k)));
    if (_mm_movemask_epi8(eq) != 0xFFFF) return chunks4(a + i, b + i, 16, 32, 48);
  }
  return chunks4(a + n - 64, b + n - 64, 16, 32, 48);
}

extern "C" ORU_EXPORT long __zyrel_new_memcmp(const void *a, const void *b, size_t n) {
  return compare((const unsigned char *)a, (const unsigned char *)b, n);
}

// The same compare; equal regions are settled before any byte is read.
extern "C" ORU_EXPORT int _zyrel_fast_memcmp(const void *a, const void *b, size_t n) {
  if (n == 0 || a == b) return 0;
  return (int)compare((const unsigned char *)a, (const unsigned char *)b, n);
}
