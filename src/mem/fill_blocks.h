// Building blocks of the fill routines: a store of one width, two overlapping stores that cover a
// length between one and two widths, the short-fill size classes, aligned loops, long fills.
// Everything is templated on the width so each variant composes the widths its level allows;
// the 32- and 64-byte forms are only instantiated in units built for AVX2 or AVX-512.
#pragma once
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#define ORU_INLINE __attribute__((always_inline)) inline

namespace oru::mem::fill {

// The fill byte in every byte of a 64-bit word.
ORU_INLINE uint64_t pattern(int c) { return (uint64_t)(uint8_t)c * 0x0101010101010101ull; }

template <unsigned W> struct Store;
template <> struct Store<1> { typedef uint8_t U __attribute__((may_alias)); };
template <> struct Store<2> { typedef uint16_t U __attribute__((may_alias, aligned(1))); };
template <> struct Store<4> { typedef uint32_t U __attribute__((may_alias, aligned(1))); };
template <> struct Store<8> { typedef uint64_t U __attribute__((may_alias, aligned(1))); };
template <> struct Store<16> {
  typedef uint64_t U __attribute__((vector_size(16), may_alias, aligned(1)));
  typedef uint64_t A __attribute__((vector_size(16), may_alias));
};
template <> struct Store<32> {
  typedef uint64_t U __attribute__((vector_size(32), may_alias, aligned(1)));
  typedef uint64_t A __attribute__((vector_size(32), may_alias));
};
template <> struct Store<64> {
  typedef uint64_t U __attribute__((vector_size(64), may_alias, aligned(1)));
  typedef uint64_t A __attribute__((vector_size(64), may_alias));
};

// W bytes of the pattern at p, any alignment.
template <unsigned W> ORU_INLINE void put(char *p, uint64_t pat) {
  using U = typename Store<W>::U;
  if constexpr (W <= 8)
    *(U *)p = (U)pat;
  else
    *(U *)p = U{} + pat;
}

// W bytes of the pattern at a W-aligned p.
template <unsigned W> ORU_INLINE void put_aligned(char *p, uint64_t pat) {
  if constexpr (W <= 8) {
    put<W>(p, pat);
  } else {
    using A = typename Store<W>::A;
    *(A *)__builtin_assume_aligned(p, W) = A{} + pat;
  }
}

// W bytes of the pattern at a W-aligned p, bypassing the caches.
template <unsigned W> ORU_INLINE void put_stream(char *p, uint64_t pat) {
  if constexpr (W == 8)
    _mm_stream_si64((long long *)p, (long long)pat);
  else if constexpr (W == 16)
    _mm_stream_si128((__m128i *)p, _mm_set1_epi64x((long long)pat));
  else if constexpr (W == 32)
    _mm256_stream_si256((__m256i *)p, _mm256_set1_epi64x((long long)pat));
  else
    _mm512_stream_si512((__m512i *)p, _mm512_set1_epi64((long long)pat));
}

// n in [W, 2W]: one store at the start and one ending at the last byte.
template <unsigned W> ORU_INLINE void pair(char *p, size_t n, uint64_t pat) {
  put<W>(p, pat);
  put<W>(p + n - W, pat);
}

// n in [K*W, 2*K*W]: K stores from the start and K ending at the last byte.
template <unsigned W, unsigned K> ORU_INLINE void span(char *p, size_t n, uint64_t pat) {
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) put<W>(p + i * W, pat);
#pragma GCC unroll 16
  for (unsigned i = K; i > 0; --i) put<W>(p + n - i * W, pat);
}

// span with a pattern already in a vector register V of W bytes.
template <unsigned W, unsigned K, typename V> ORU_INLINE void vspan(char *p, size_t n, V v) {
  using U = typename Store<W>::U;
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) *(U *)(p + i * W) = (U)v;
#pragma GCC unroll 16
  for (unsigned i = K; i > 0; --i) *(U *)(p + n - i * W) = (U)v;
}

// Fill of n bytes, 0 <= n <= 4*Max: every size class is one store or a few overlapping ones of
// the widest width that fits, found by comparisons on n from the widest class down (measured
// faster than an indirect jump through a table of every count, whose target the processor
// mispredicts whenever neighbouring counts change class).
template <unsigned Max> ORU_INLINE void small(char *p, size_t n, uint64_t pat) {
  static_assert(Max >= 8 && Max <= 64);
  if (n >= 16) {
    if constexpr (Max >= 32) {
      if (n >= 32) {
        if constexpr (Max >= 64) {
          if (n >= 64) return n >= 128 ? span<64, 2>(p, n, pat) : pair<64>(p, n, pat);
        } else {
          if (n >= 64) return span<32, 2>(p, n, pat);
        }
        return pair<32>(p, n, pat);
      }
      return pair<16>(p, n, pat);
    } else if constexpr (Max == 16) {
      return n >= 32 ? span<16, 2>(p, n, pat) : pair<16>(p, n, pat);
    } else {
      return span<8, 2>(p, n, pat);
    }
  }
  if (n >= 4) {
    // 4..15 without a further branch: four 4-byte stores at 0, n-4 and, from 8 bytes on, 4 and
    // n-8 (for shorter counts those two repeat the first two).
    const size_t mid = (n & 8) >> 1;
    put<4>(p, pat);
    put<4>(p + mid, pat);
    put<4>(p + n - 4 - mid, pat);
    put<4>(p + n - 4, pat);
    return;
  }
  if (n) {
    // 1..3: the first, the middle and the last byte.
    put<1>(p, pat);
    put<1>(p + n / 2, pat);
    put<1>(p + n - 1, pat);
  }
}

// Aligned blocks of U stores of W bytes from p (W-aligned) while at least U*W bytes remain; returns
// the first byte not stored. Non-temporal when Stream.
template <unsigned W, unsigned U, bool Stream> ORU_INLINE char *blocks(char *p, size_t n, uint64_t pat) {
  for (; n >= (size_t)U * W; n -= U * W, p += U * W)
#pragma GCC unroll 16
    for (unsigned i = 0; i < U; ++i) {
      if constexpr (Stream)
        put_stream<W>(p + i * W, pat);
      else
        put_aligned<W>(p + i * W, pat);
    }
  return p;
}

// One string store of n bytes (the processor's fast path for large fills).
ORU_INLINE void rep_stosb(char *p, size_t n, uint64_t pat) {
  __asm__ volatile("cld\n\trep stosb" : "+D"(p), "+c"(n) : "a"(pat) : "memory");
}

// How the body of a long fill is stored.
enum class Body { Cached, Stream, String };

// A fill longer than U*W bytes: one unaligned store covers the head up to the next W-byte
// boundary; choose(bytes left) picks the body: aligned blocks of U stores (cached, or
// non-temporal and fenced), or one string store of everything left; then U unaligned stores end
// at the last byte, overlapping what the blocks left over, so no count needs a table of its own.
template <unsigned W, unsigned U, typename Choose>
ORU_INLINE void long_fill(char *p, size_t n, uint64_t pat, Choose choose) {
  char *const end = p + n;
  put<W>(p, pat);
  p = (char *)(((uintptr_t)p + W) & ~(uintptr_t)(W - 1));
  n = (size_t)(end - p);
  switch (choose(n)) {
  case Body::String:
    if constexpr (W > 16) _mm256_zeroupper();
    rep_stosb(p, n, pat);
    return;
  case Body::Stream:
    if (n > U * W) blocks<W, U, true>(p, n - 1, pat); // leaves 1..U*W bytes
    _mm_sfence();
    break;
  case Body::Cached:
    if (n > U * W) blocks<W, U, false>(p, n - 1, pat);
    break;
  }
#pragma GCC unroll 16
  for (unsigned i = U; i > 0; --i) put<W>(end - W * i, pat);
}

} // namespace oru::mem::fill
