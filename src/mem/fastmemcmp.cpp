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

ORU_KIT long byte_order(const unsigned char *a, const unsigned char *b, size_t i) { return a[i] < b[i] ? -1 : 1; }

// Four 16-byte chunks at x + 0, o1, o2 and o3 (each offset at most 16 past the one before, or
// lower only where the chunks before cover every byte below it, so that a chunk overlapping an
// equal stretch can only differ past it), their equality masks reduced as a tree that also keeps
// what finds the first difference: e0 (chunk 0), e01 (chunks 0 and 1), e2 (chunk 2) and all.
// Where chunk 0 is equal, e01 is chunk 1's mask; where the first three are, all is chunk 3's; so
// the lowest clear bit of the four masks laid side by side is the first differing byte's.
struct Four {
  __m128i e0, e01, e2, all;
};
template <bool AlignedX = false>
ORU_KIT Four four(const unsigned char *x, const unsigned char *y, size_t o1, size_t o2, size_t o3) {
  const auto eq = [x, y](size_t o) ORU_KIT_LAMBDA {
    const __m128i v = AlignedX ? Mv<16>::lda((const char *)x + o) : load<16>(x + o);
    return _mm_cmpeq_epi8(v, load<16>(y + o));
  };
  const __m128i c0 = eq(0), c1 = eq(o1), c2 = eq(o2), c3 = eq(o3);
  const __m128i e01 = _mm_and_si128(c0, c1);
  return {c0, e01, c2, _mm_and_si128(e01, _mm_and_si128(c2, c3))};
}
ORU_KIT bool equal(__m128i all) { return _mm_movemask_epi8(all) == 0xFFFF; }
// The first differing byte of unequal chunks, as chunk * 16 + byte.
ORU_KIT unsigned first_diff(const Four &f) {
  const uint64_t m = (uint64_t)_mm_movemask_epi8(f.e0) | (uint64_t)_mm_movemask_epi8(f.e01) << 16 |
                     (uint64_t)_mm_movemask_epi8(f.e2) << 32 | (uint64_t)_mm_movemask_epi8(f.all) << 48;
  return (unsigned)__builtin_ctzll(~m);
}
// Four adjacent chunks at x: -1, 0 or +1.
ORU_KIT long block_order(const unsigned char *x, const unsigned char *y, const Four &f) {
  if (equal(f.all)) return 0;
  return byte_order(x, y, first_diff(f));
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
    if (const unsigned d = chunk_diff(a + n - 16, b + n - 16))
      return byte_order(a + n - 16, b + n - 16, (unsigned)__builtin_ctz(d));
    return 0;
  }
  if (n <= 64) {
    // Chunks at 0, 16, n - 32 and n - 16: the last two start n - 64 past where adjacent ones would.
    const Four f = four(a, b, 16, n - 32, n - 16);
    if (equal(f.all)) return 0;
    const unsigned i = first_diff(f);
    return byte_order(a, b, i >= 32 ? i + n - 64 : i);
  }
  const Four head = four(a, b, 16, 32, 48);
  if (n <= 128) {
    // The first 64 bytes and the last 32 (to 96 bytes) or 64 under one test; the repeated chunk
    // of the shorter tail is loaded once.
    const auto settle = [a, b, &head](size_t t, const Four &tail) ORU_KIT_LAMBDA -> long {
      if (equal(_mm_and_si128(head.all, tail.all))) return 0;
      if (!equal(head.all)) return byte_order(a, b, first_diff(head));
      return byte_order(a + t, b + t, first_diff(tail));
    };
    if (n <= 96) return settle(n - 32, four(a + n - 32, b + n - 32, 16, 16, 16));
    return settle(n - 64, four(a + n - 64, b + n - 64, 16, 32, 48));
  }
  // The first 64 bytes, then 64-byte blocks from the first 16-byte boundary of a past them (so
  // a's chunks are aligned and each compare takes it straight from memory), the last block
  // ending at the last byte; overlapping bytes have already been found equal.
  if (const long r = block_order(a, b, head)) return r;
  const unsigned char *const last = a + n - 64;
  const ptrdiff_t gap = b - a;
  const unsigned char *x = a + 64 - ((uintptr_t)a & 15);
  for (; x < last; x += 64) {
    const Four f = four<true>(x, x + gap, 16, 32, 48);
    if (!equal(f.all)) return byte_order(x, x + gap, first_diff(f));
  }
  // At most 64 bytes are left: the last 32 when they are all, else the last 64.
  if (a + n - x <= 32) return block_order(last + 32, last + 32 + gap, four(last + 32, last + 32 + gap, 16, 16, 16));
  return block_order(last, last + gap, four(last, last + gap, 16, 32, 48));
}

extern "C" ORU_EXPORT long __zyrel_new_memcmp(const void *a, const void *b, size_t n) {
  return compare((const unsigned char *)a, (const unsigned char *)b, n);
}

// The same compare; equal regions are settled before any byte is read.
extern "C" ORU_EXPORT __attribute__((aligned(64))) int _zyrel_fast_memcmp(const void *a, const void *b, size_t n) {
  if (n == 0 || a == b) return 0;
  return (int)compare((const unsigned char *)a, (const unsigned char *)b, n);
}
