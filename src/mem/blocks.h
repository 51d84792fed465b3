// The building blocks of every copy, move, fill and compare variant, in three layers:
//   widths  - Mv<W>: load, store, their aligned forms, the streaming store and the splat of a
//             fill pattern, for 1..64 bytes; put<W, Store> picks the store;
//   copies  - pair, upto, ends (head and tail), run_and_tail, short_copy, run (one block of
//             adjacent moves), the cursor and the block loop over it, the string move;
//   fills   - fill::pair, fill::ends, fill::short_fill, fill::loop, fill::loop_and_tail,
//             fill::ends_and_blocks, the string store, fill::cached (any length).
// The shift loops built on these are in shift.h.
//
// Everything here has internal linkage and is always inlined, so each unit gets the instructions
// of its own level: a block compiled with AVX in one unit can never be picked up by another. The
// 32- and 64-byte widths exist only in units built for AVX or AVX-512.
#pragma once
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#define ORU_KIT inline __attribute__((always_inline))
#define ORU_KIT_LAMBDA __attribute__((always_inline))

namespace oru::mem {
namespace {

typedef uint16_t u16_ua __attribute__((may_alias, aligned(1)));
typedef uint32_t u32_ua __attribute__((may_alias, aligned(1)));
typedef uint64_t u64_ua __attribute__((may_alias, aligned(1)));
typedef uint64_t u64_a __attribute__((may_alias));

// ---- Widths. The general-register widths take the low bytes of a fill pattern as it stands.

template <unsigned W> struct Mv;
template <> struct Mv<1> {
  using T = uint8_t;
  static ORU_KIT T ld(const char *p) { return *(const uint8_t *)p; }
  static ORU_KIT void st(char *p, T v) { *(uint8_t *)p = v; }
  static ORU_KIT T splat(uint64_t pat) { return (T)pat; }
};
template <> struct Mv<2> {
  using T = uint16_t;
  static ORU_KIT T ld(const char *p) { return *(const u16_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u16_ua *)p = v; }
  static ORU_KIT T splat(uint64_t pat) { return (T)pat; }
};
template <> struct Mv<4> {
  using T = uint32_t;
  static ORU_KIT T ld(const char *p) { return *(const u32_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u32_ua *)p = v; }
  static ORU_KIT T splat(uint64_t pat) { return (T)pat; }
};
template <> struct Mv<8> {
  using T = uint64_t;
  static ORU_KIT T ld(const char *p) { return *(const u64_ua *)p; }
  static ORU_KIT void st(char *p, T v) { *(u64_ua *)p = v; }
  static ORU_KIT T lda(const char *p) { return *(const u64_a *)p; }
  static ORU_KIT void sta(char *p, T v) { *(u64_a *)p = v; }
  static ORU_KIT void stnt(char *p, T v) { _mm_stream_si64((long long *)p, (long long)v); }
  static ORU_KIT T splat(uint64_t pat) { return pat; }
};
template <> struct Mv<16> {
  using T = __m128i;
  static ORU_KIT T ld(const char *p) { return _mm_loadu_si128((const __m128i *)p); }
  static ORU_KIT T lda(const char *p) { return _mm_load_si128((const __m128i *)p); }
  static ORU_KIT void st(char *p, T v) { _mm_storeu_si128((__m128i *)p, v); }
  static ORU_KIT void sta(char *p, T v) { _mm_store_si128((__m128i *)p, v); }
  static ORU_KIT void stnt(char *p, T v) { _mm_stream_si128((__m128i *)p, v); }
  static ORU_KIT T splat(uint64_t pat) { return _mm_set1_epi64x((long long)pat); }
};
#ifdef __AVX__
template <> struct Mv<32> {
  using T = __m256i;
  static ORU_KIT T ld(const char *p) { return _mm256_loadu_si256((const __m256i *)p); }
  static ORU_KIT T lda(const char *p) { return _mm256_load_si256((const __m256i *)p); }
  static ORU_KIT void st(char *p, T v) { _mm256_storeu_si256((__m256i *)p, v); }
  static ORU_KIT void sta(char *p, T v) { _mm256_store_si256((__m256i *)p, v); }
  static ORU_KIT void stnt(char *p, T v) { _mm256_stream_si256((__m256i *)p, v); }
  static ORU_KIT T splat(uint64_t pat) { return _mm256_set1_epi64x((long long)pat); }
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
  static ORU_KIT T splat(uint64_t pat) { return _mm512_set1_epi64((long long)pat); }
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

ORU_KIT void prefetch0(const char *p) { _mm_prefetch(p, _MM_HINT_T0); }
ORU_KIT void prefetch1(const char *p) { _mm_prefetch(p, _MM_HINT_T1); }
ORU_KIT void prefetchnta(const char *p) { _mm_prefetch(p, _MM_HINT_NTA); }

// ---- Copies.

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
template <unsigned W, int K> ORU_KIT void run_and_tail(char *d, const char *s, size_t n) {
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
    run_and_tail<W, 8>(d, s, n);
}

// One block: U adjacent moves of width W, all loaded before any is stored (so a loop of them
// may run in either direction over overlapping regions).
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

// One block at the cursor, in the copy's direction, and the cursor advanced.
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

struct NoPrefetch {
  void operator()(const Cursor &) const {}
};

// Blocks at the cursor while at least `least` bytes are left, each after pf(cursor) has issued
// its prefetches; a streaming loop ends with the fence that orders its stores before later ones.
template <unsigned W, bool Up, int U, Store S, bool AlignedLoads = false, typename Pf = NoPrefetch>
ORU_KIT void loop(Cursor &c, size_t least, Pf pf = {}) {
  while (c.n >= least) {
    pf(c);
    cursor_moves<W, Up, U, S, AlignedLoads>(c);
  }
  if constexpr (S == streaming) _mm_sfence();
}

// Below this many bytes a misaligned source is read with unaligned loads rather than through a
// shift loop: the loop is reached by one indexed jump over the source's offset, which the
// predictor cannot learn when the offset changes between calls, and it costs more than the
// unaligned loads save on a short run.
constexpr size_t kShiftLoopMin = 2048;

// Past the caches, 16-byte moves: `bytes` (a multiple of 128) in 128-byte blocks with
// non-temporal stores, each after prefetching two lines 512 and 768 bytes past its near end in
// the copy's direction; fenced. The loads of a block are not fenced from its stores: a load fence
// stops the processor's dispatch until every earlier load is done, which halves the rate.
template <bool Up> ORU_KIT void stream_blocks16(Cursor &c, size_t bytes) {
  loop<16, Up, 8, streaming>(c, c.n - bytes + 128, [](const Cursor &c) ORU_KIT_LAMBDA {
    if constexpr (Up)
      prefetch0(c.s + 512), prefetch0(c.s + 768);
    else
      prefetch0(c.s - 640), prefetch0(c.s - 896);
  });
}

#ifdef __AVX__
// Past the caches: 256-byte blocks of 32-byte moves with non-temporal stores while at least 768
// bytes are left, each after prefetching the four lines that lie 512 bytes past its far end in
// the copy's direction; fenced.
template <bool Up> ORU_KIT void stream_blocks32(Cursor &c) {
  loop<32, Up, 8, streaming>(c, 768, [](const Cursor &c) ORU_KIT_LAMBDA {
    if constexpr (Up)
      prefetch0(c.s + 512), prefetch0(c.s + 576), prefetch0(c.s + 640), prefetch0(c.s + 704);
    else
      prefetch0(c.s - 768), prefetch0(c.s - 832), prefetch0(c.s - 896), prefetch0(c.s - 960);
  });
}
#endif

// A copy of at least 32 bytes in 16-byte moves. A move between overlapping regions runs upward
// when the destination is below the source and downward otherwise; a copy, and a move between
// regions apart, takes the direction whose loads run ahead of its stores in the low address byte
// (either serves it; against the other the short moves ran 7-13% slower). The first (upward) or last (downward)
// 16 bytes are kept in a register and stored once every load of the regions has been made, so
// the body starts at the next 16-byte boundary of the destination:
// body(std::bool_constant<Up>, cursor, close) moves whole blocks, tail(d, s, n) the rest.
// close: an overlapping move whose regions lie within half the largest cache, which must not
// stream (the source it reads next is what it has just written).
template <bool Move, typename Body, typename Tail>
ORU_KIT void kept_edge_copy(char *d, const char *s, size_t n, size_t close_limit, Body body, Tail tail) {
  if constexpr (Move)
    if (d == s) return;
  const size_t dist = d < s ? (size_t)(s - d) : (size_t)(d - s);
  const bool up = Move && dist < n ? d < s : (int8_t)(uintptr_t)s > (int8_t)(uintptr_t)d;
  const bool close = Move && dist < n && dist <= close_limit;
  if (up) {
    const __m128i kept = Mv<16>::ld(s);
    const size_t adv = 16 - ((uintptr_t)d & 15);
    Cursor c{d + adv, s + adv, n - adv};
    body(std::true_type{}, c, close);
    Mv<16>::st(d, kept);
    tail(c.d, c.s, c.n);
  } else {
    const __m128i kept = Mv<16>::ld(s + n - 16);
    size_t adv = (uintptr_t)(d + n) & 15;
    if (adv == 0) adv = 16;
    Cursor c{d + n - adv, s + n - adv, n - adv};
    body(std::false_type{}, c, close);
    Mv<16>::st(d + n - 16, kept);
    tail(d, s, c.n);
  }
}

// Byte-granular string move of n bytes upward.
ORU_KIT void rep_movsb(char *d, const char *s, size_t n) {
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// ---- Fills: the same shapes, every store the fill pattern.
namespace fill {

// The fill byte in every byte of a 64-bit word.
ORU_KIT uint64_t pattern(int c) { return (uint64_t)(uint8_t)c * 0x0101010101010101ull; }

// The pattern as a register of width W. A fill takes its pattern either as the word above or
// already broadcast into a vector register (a byte broadcast needs no multiply and no move from a
// general register); P is the one it was given.
template <unsigned W, typename P> ORU_KIT typename Mv<W>::T vec(P pat) {
  using T = typename Mv<W>::T;
  if constexpr (std::is_integral_v<P>)
    return Mv<W>::splat(pat);
  else if constexpr (sizeof(P) == W)
    return pat;
  else if constexpr (W == 16)
    return _mm256_castsi256_si128(pat);
  else
    return (T)_mm_cvtsi128_si64(_mm256_castsi256_si128(pat));
}
// The fill byte in the low byte of a word, from either form of the pattern.
template <typename P> ORU_KIT uint64_t low_word(P pat) {
  if constexpr (std::is_integral_v<P>)
    return pat;
  else if constexpr (sizeof(P) == 16)
    return (uint64_t)_mm_cvtsi128_si64(pat);
  else
    return (uint64_t)_mm_cvtsi128_si64(_mm256_castsi256_si128(pat));
}

// W bytes of the pattern at p: any alignment, a W-aligned p, or a W-aligned p past the caches.
template <unsigned W, typename P> ORU_KIT void put(char *p, P pat) { Mv<W>::st(p, vec<W>(pat)); }
// The general-register widths store unaligned even here: the general-register fill loops run on
// a destination left as it is.
template <unsigned W, typename P> ORU_KIT void put_aligned(char *p, P pat) {
  if constexpr (W <= 8)
    Mv<W>::st(p, vec<W>(pat));
  else
    Mv<W>::sta(p, vec<W>(pat));
}
template <unsigned W, typename P> ORU_KIT void put_stream(char *p, P pat) { Mv<W>::stnt(p, vec<W>(pat)); }

// n in [W, 2W]: one store at the start and one ending at the last byte.
template <unsigned W, typename P> ORU_KIT void pair(char *p, size_t n, P pat) {
  put<W>(p, pat);
  put<W>(p + n - W, pat);
}

// n in [K*W, 2*K*W]: K stores from the start and K ending at the last byte.
template <unsigned W, unsigned K, typename P> ORU_KIT void ends(char *p, size_t n, P pat) {
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) put<W>(p + i * W, pat);
#pragma GCC unroll 16
  for (unsigned i = K; i > 0; --i) put<W>(p + n - i * W, pat);
}

// Fill of n bytes, 0 <= n <= 4*Max: every size class is one store or a few overlapping ones of
// the widest width that fits, found by comparisons on n from the widest class down (measured
// faster than an indirect jump through a table of every count, whose target the processor
// mispredicts whenever neighbouring counts change class).
template <unsigned Max> ORU_KIT void short_fill(char *p, size_t n, uint64_t pat) {
  static_assert(Max >= 8 && Max <= 64);
  if (n >= 16) {
    if constexpr (Max >= 32) {
      if (n >= 32) {
        if constexpr (Max >= 64) {
          if (n >= 64) return n >= 128 ? ends<64, 2>(p, n, pat) : pair<64>(p, n, pat);
        } else {
          if (n >= 64) return ends<32, 2>(p, n, pat);
        }
        return pair<32>(p, n, pat);
      }
      return pair<16>(p, n, pat);
    } else if constexpr (Max == 16) {
      return n >= 32 ? ends<16, 2>(p, n, pat) : pair<16>(p, n, pat);
    } else {
      return ends<8, 2>(p, n, pat);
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
template <unsigned W, unsigned U, bool Stream, typename P> ORU_KIT char *loop(char *p, size_t n, P pat) {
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
template <typename P> ORU_KIT void rep_stosb(char *p, size_t n, P pat) {
  __asm__ volatile("cld\n\trep stosb" : "+D"(p), "+c"(n) : "a"(low_word(pat)) : "memory");
}

// How the body of a long fill is stored.
enum class Body { Cached, Stream, String };

// A fill longer than U*W bytes: one unaligned store covers the head up to the next W-byte
// boundary; choose(bytes left) picks the body: aligned blocks of U stores (cached, or
// non-temporal and fenced), or one string store of everything left; then U unaligned stores end
// at the last byte, overlapping what the blocks left over, so no count needs a table of its own.
template <unsigned W, unsigned U, typename P, typename Choose>
ORU_KIT void loop_and_tail(char *p, size_t n, P pat, Choose choose) {
  char *const end = p + n;
  put<W>(p, pat);
  p = (char *)(((uintptr_t)p + W) & ~(uintptr_t)(W - 1));
  n = (size_t)(end - p);
  switch (choose(n)) {
  case Body::String: {
    // The word leaves the vector register before the upper halves are cleared, so nothing spills.
    const uint64_t word = low_word(pat);
    if constexpr (W > 16) _mm256_zeroupper();
    rep_stosb(p, n, word);
    return;
  }
  case Body::Stream:
    if (n > U * W) loop<W, U, true>(p, n - 1, pat); // leaves 1..U*W bytes
    _mm_sfence();
    break;
  case Body::Cached:
    if (n > U * W) loop<W, U, false>(p, n - 1, pat);
    break;
  }
#pragma GCC unroll 16
  for (unsigned i = U; i > 0; --i) put<W>(end - W * i, pat);
}

// n >= U*W: U unaligned stores from the start, U ending at the last byte and, past 2*U*W bytes,
// blocks of U aligned stores between them, from the W-boundary at or below p + U*W while a block
// starts below the last U*W bytes. The blocks may overlap either end but never pass it, and the
// head needs no store of its own to reach the boundary.
template <unsigned W, unsigned U, typename P> ORU_KIT void ends_and_blocks(char *p, size_t n, P pat) {
  char *const end = p + n;
#pragma GCC unroll 16
  for (unsigned i = 0; i < U; ++i) put<W>(p + i * W, pat);
  if (n > 2 * U * W) {
    char *q = (char *)(((uintptr_t)p + U * W) & ~(uintptr_t)(W - 1));
    do {
#pragma GCC unroll 16
      for (unsigned i = 0; i < U; ++i) put_aligned<W>(q + i * W, pat);
      q += U * W;
    } while (q < end - U * W);
  }
#pragma GCC unroll 16
  for (unsigned i = U; i > 0; --i) put<W>(end - W * i, pat);
}

// A fill of any length in cached stores of at most W bytes: the short classes up to 4W, past them
// the head, aligned blocks of four and the tail of loop_and_tail.
template <unsigned W> ORU_KIT void cached(char *p, size_t n, uint64_t pat) {
  if (n <= 4 * W)
    short_fill<W>(p, n, pat);
  else
    loop_and_tail<W, 4>(p, n, pat, [](size_t) ORU_KIT_LAMBDA { return Body::Cached; });
}

} // namespace fill
} // namespace
} // namespace oru::mem
