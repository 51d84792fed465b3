// Building blocks of the copy and move variants: moves of one width, overlapping pairs, short
// copies that load everything before storing anything, block loops and the string move.
//
// Everything here has internal linkage and is always inlined, so each unit gets the instructions
// of its own level: a block compiled with AVX in one unit can never be picked up by another.
#pragma once
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#define ORU_KIT inline __attribute__((always_inline))

namespace oru::mem {
namespace {

typedef uint16_t u16_ua __attribute__((may_alias, aligned(1)));
typedef uint32_t u32_ua __attribute__((may_alias, aligned(1)));
typedef uint64_t u64_ua __attribute__((may_alias, aligned(1)));
typedef uint64_t u64_a __attribute__((may_alias));

// One move width: unaligned load/store; the vector widths also have aligned and streaming stores.
template <unsigned W> struct Mv;
template <> struct Mv<1> {
  using T = uint8_t;
  static ORU_KIT T ld(const char *p) { return *(const uint8_t *)p; }
  static ORU_KIT void st(char *p, T v) { *(uint8_t *)p = v; }
};
template <> struct Mv<2> {
  using T = uint16_t;
  static ORU_KIT T ld(const char *p) { return *(const u16_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u16_ua *)p = v; }
};
template <> struct Mv<4> {
  using T = uint32_t;
  static ORU_KIT T ld(const char *p) { return *(const u32_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u32_ua *)p = v; }
};
template <> struct Mv<8> {
  using T = uint64_t;
  static ORU_KIT T ld(const char *p) { return *(const u64_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u64_ua *)p = v; }
  static ORU_KIT T lda(const char *p) { return *(const u64_a *)p; }
  static ORU_KIT void sta(char *p, T v) { *(u64_a *)p = v; }
  static ORU_KIT void stnt(char *p, T v) { _mm_stream_si64((long long *)p, (long long)v); }
};
template <> struct Mv<16> {
  using T = __m128i;
  static ORU_KIT T ld(const char *p) { return _mm_loadu_si128((const __m128i *)p); }
  static ORU_KIT T lda(const char *p) { return _mm_load_si128((const __m128i *)p); }
  static ORU_KIT void st(char *p, T v) { _mm_storeu_si128((__m128i *)p, v); }
  static ORU_KIT void sta(char *p, T v) { _mm_store_si128((__m128i *)p, v); }
  static ORU_KIT void stnt(char *p, T v) { _mm_stream_si128((__m128i *)p, v); }
};
#ifdef __AVX__
template <> struct Mv<32> {
  using T = __m256i;
  static ORU_KIT T ld(const char *p) { return _mm256_loadu_si256((const __m256i *)p); }
  static ORU_KIT T lda(const char *p) { return _mm256_load_si256((const __m256i *)p); }
  static ORU_KIT void st(char *p, T v) { _mm256_storeu_si256((__m256i *)p, v); }
  static ORU_KIT void sta(char *p, T v) { _mm256_store_si256((__m256i *)p, v); }
  static ORU_KIT void stnt(char *p, T v) { _mm256_stream_si256((__m256i *)p, v); }
};
#endif
#ifdef __AVX512F__
template <> struct Mv<64> {
  using T = __m512i;
  static ORU_KIT T ld(const char *p) { return _mm512_loadu_si512(p); }
  static ORU_KIT T lda(const char *p) { return _mm512_load_si512(p); }
  static ORU_KIT void st(char *p, T v) { _mm512_storeu_si512(p, v); }
  static ORU_KIT void sta(char *p, T v) { _mm512_store_si512(p, v); }
  static ORU_KIT void stnt(char *p, T v) { _mm512_stream_si512((__m512i *)p, v); }
};
#endif

enum Store { cached_unaligned, cached_aligned, streaming };

template <unsigned W, Store S> ORU_KIT void put(char *p, typename Mv<W>::T v) {
  if constexpr (S == streaming)
    Mv<W>::stnt(p, v);
  else if constexpr (S == cached_aligned)
    Mv<W>::sta(p, v);
  else
    Mv<W>::st(p, v);
}

// W <= n <= 2W: one move at the start and one ending at the last byte, both loaded first.
template <unsigned W> ORU_KIT void pair(char *d, const char *s, size_t n) {
  const auto a = Mv<W>::ld(s), b = Mv<W>::ld(s + n - W);
  Mv<W>::st(d, a);
  Mv<W>::st(d + n - W, b);
}

// 0 <= n <= 2W: one byte, or an overlapping pair of the widest width that fits. Conditional
// branches rather than one indexed jump: with sizes that vary from call to call they predict
// far better. Every load precedes every store, so overlap is harmless.
template <unsigned W> ORU_KIT void upto(char *d, const char *s, size_t n) {
  if constexpr (W == 1) {
    if (n == 2)
      pair<1>(d, s, n);
    else if (n)
      Mv<1>::st(d, Mv<1>::ld(s));
  } else {
    if (n >= W)
      pair<W>(d, s, n);
    else
      upto<W / 2>(d, s, n);
  }
}

// H*W <= n <= 2*H*W: H moves from the start and H ending at the last byte, all loaded first.
template <unsigned W, int H> ORU_KIT void ends(char *d, const char *s, size_t n) {
  typename Mv<W>::T a[H], b[H];
#pragma GCC unroll 8
  for (int i = 0; i < H; ++i) a[i] = Mv<W>::ld(s + W * i), b[i] = Mv<W>::ld(s + n - W * (H - i));
#pragma GCC unroll 8
  for (int i = 0; i < H; ++i) Mv<W>::st(d + W * i, a[i]), Mv<W>::st(d + n - W * (H - i), b[i]);
}

// K*W <= n <= (K+1)*W: K moves from the start and one ending at the last byte, all loaded
// before any is stored.
template <unsigned W, int K> ORU_KIT void blocks(char *d, const char *s, size_t n) {
  typename Mv<W>::T r[K];
#pragma GCC unroll 16
  for (int i = 0; i < K; ++i) r[i] = Mv<W>::ld(s + i * W);
  const auto t = Mv<W>::ld(s + n - W);
#pragma GCC unroll 16
  for (int i = 0; i < K; ++i) Mv<W>::st(d + i * W, r[i]);
  Mv<W>::st(d + n - W, t);
}

// 0 <= n <= 8W: the short copies of a variant whose widest move is W, in classes of doubling
// size, each straight-line and finished by moves ending at the last byte.
template <unsigned W> ORU_KIT void short_copy(char *d, const char *s, size_t n) {
  if (n <= 2 * W)
    upto<W>(d, s, n);
  else if (n <= 4 * W)
    ends<W, 2>(d, s, n);
  else
    ends<W, 4>(d, s, n);
}
// 0 <= n < 9W.
template <unsigned W> ORU_KIT void short_copy9(char *d, const char *s, size_t n) {
  if (n <= 8 * W)
    short_copy<W>(d, s, n);
  else
    blocks<W, 8>(d, s, n);
}

// U adjacent moves of width W, all loaded before any is stored (so a loop of them may run in
// either direction over overlapping regions).
template <unsigned W, int U, Store S, bool AlignedLoads = false> ORU_KIT void run(char *d, const char *s) {
  typename Mv<W>::T r[U];
#pragma GCC unroll 16
  for (int i = 0; i < U; ++i) r[i] = AlignedLoads ? Mv<W>::lda(s + i * W) : Mv<W>::ld(s + i * W);
#pragma GCC unroll 16
  for (int i = 0; i < U; ++i) put<W, S>(d + i * W, r[i]);
}

// A copy in progress: destination, source (both the next byte upward, or one past the next byte
// downward) and the bytes left.
struct Cursor {
  char *d;
  const char *s;
  size_t n;
};

// U adjacent moves of width W at the cursor, in the copy's direction, and the cursor advanced.
template <unsigned W, bool Up, int U, Store S, bool AlignedLoads = false> ORU_KIT void cursor_moves(Cursor &c) {
  if constexpr (Up) {
    run<W, U, S, AlignedLoads>(c.d, c.s);
    c.d += W * U, c.s += W * U;
  } else {
    run<W, U, S, AlignedLoads>(c.d - W * U, c.s - W * U);
    c.d -= W * U, c.s -= W * U;
  }
  c.n -= W * U;
}

// Byte-granular string move of n bytes upward.
ORU_KIT void rep_movsb(char *d, const char *s, size_t n) {
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

ORU_KIT void prefetch0(const char *p) { _mm_prefetch(p, _MM_HINT_T0); }
ORU_KIT void prefetch1(const char *p) { _mm_prefetch(p, _MM_HINT_T1); }
ORU_KIT void prefetchnta(const char *p) { _mm_prefetch(p, _MM_HINT_NTA); }

} // namespace
} // namespace oru::mem
