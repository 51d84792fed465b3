// The bodies of the string families, written once over a small set of per-level block operations.
//
// Calling convention of the bodies. Generated code reaches them through the thunks of
// str_thunks.S, which map each routine's register interface onto a body. The bodies use the
// ms_abi convention, whose callee-saved set (rbx, rbp, rsi, rdi, r12-r15, xmm6-15) is what the
// interface wants kept; every unit that holds bodies is also built with r9-r11 and xmm1-5
// reserved, so the thunk has only rcx, rdx, r8 and xmm0 left to save. A body that must call into
// the C library does so through __liboru_str_call, which keeps the registers a sysv callee may
// change.
//
// Level operations (struct O): zero_index(v) -> first zero byte of a block or 16;
// find_char(v, cv, &has_zero) -> first byte equal to the character before the block's terminator
// or 16; last_char(v, cv) -> last such byte or -1; cmp(a, b, &ended) -> first index where the
// blocks differ or the first one ends, or 16; char_vec(c) -> the character operand.
//
// Every template here lives in an unnamed namespace: each family unit is compiled for its own
// instruction-set level, and a shared out-of-line instance could otherwise be picked from the
// unit of a higher level.
#pragma once
#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <utility>

#include "mem/blocks.h"

#define ORU_STR_BODY extern "C" __attribute__((ms_abi, visibility("hidden")))
// Inside a body everything is inlined: a call to a plain function would make the ms_abi body save
// rsi, rdi and xmm6-15 around it.
#define ORU_STR_INLINE inline __attribute__((always_inline))

// A call into the C library from a body: fn(a, b, c) under the platform convention.
struct StrCall {
  const void *fn;
  uintptr_t a, b, c;
};
// Makes the call keeping every register a body must keep (the call is passed by address, so no
// reserved argument register is needed for it).
extern "C" __attribute__((ms_abi, visibility("hidden"))) uintptr_t __liboru_str_call(const StrCall *call);

namespace oru::str {
namespace {

ORU_STR_INLINE uintptr_t libc_call(const void *fn, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) {
  const StrCall call{fn, a, b, c};
  return __liboru_str_call(&call);
}

using u8 = unsigned char;

constexpr uintptr_t kPage = 4096;

// The memory blocks' 16-byte width, for the scans' blocks and tables at any address type.
inline __m128i load_a(const void *p) { return mem::Mv<16>::lda(static_cast<const char *>(p)); }
inline __m128i load_u(const void *p) { return mem::Mv<16>::ld(static_cast<const char *>(p)); }
inline unsigned zmask(__m128i v) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))); }
inline unsigned eqmask(__m128i a, __m128i b) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); }
template <class T> inline T *align16(T *p) { return reinterpret_cast<T *>(uintptr_t(p) & ~uintptr_t(15)); }
inline unsigned misalign(const void *p, unsigned m) { return unsigned(uintptr_t(p) & (m - 1)); }

// ---- scanning for the terminator ---------------------------------------------------------------

// Whether the `len` bytes from p lie in p's page.
inline bool within_page(const void *p, unsigned len) { return (uintptr_t(p) & (kPage - 1)) <= kPage - len; }

// The terminator at or after a (16-byte aligned; the bytes before it are string bytes): the entry
// points' own scan, through strend's register interface (rax in and out, nothing else changed).
ORU_STR_INLINE const char *scan_end_from(const char *a) {
  const char *p = a - 16;
  asm("call __liboru_str_end" : "+a"(p) : : "cc", "memory");
  return p;
}

// The terminator at or after `from`, where the bytes from `from` back to the start of its aligned
// block are string bytes or were already looked at (so also of a string at any address). One scan
// serves both families: it needs nothing above SSE2.
ORU_STR_INLINE const char *scan_end(const char *from) {
  const char *a = align16(from);
  unsigned skip = unsigned(from - a);
  unsigned m = (zmask(load_a(a)) >> skip) << skip;
  if (m) return a + __builtin_ctz(m);
  return scan_end_from(a + 16);
}

// strnlen of a call that the entry point does not take itself: an unaligned block, or a maximum
// that carries start + max past the top of the address space and so bounds nothing (the limit is
// then the top). The first block here, the rest with the entry point's scan, through its register
// interface (rax the block before, rcx the limit, rdx the maximum; rax = the length).
ORU_STR_INLINE size_t strnlen_body(const char *blk, const char *limit, size_t max) {
  const char *start = limit - max;
  size_t bound = max;
  if (uintptr_t(limit) < uintptr_t(start)) {
    limit = reinterpret_cast<const char *>(~uintptr_t(15));
    bound = size_t(limit - start);
  }
  const char *from = blk + 16;
  if (from >= limit) return max;
  const char *a = align16(from);
  unsigned skip = unsigned(from - a);
  if (unsigned m = (zmask(load_a(a)) >> skip) << skip) {
    size_t len = size_t(a + __builtin_ctz(m) - start);
    return len < max ? len : max;
  }
  uintptr_t len = uintptr_t(a);
  asm("call __liboru_str_nend" : "+a"(len) : "c"(limit), "d"(bound) : "cc", "memory");
  return len < bound ? len : max;
}

// ---- comparison --------------------------------------------------------------------------------

// Compares at most n bytes. 16-byte steps read both strings unaligned, but only where neither
// read crosses a page boundary; near a boundary the step is one byte. Only the sign counts.
template <class O> ORU_STR_INLINE int strncmp_body(const u8 *a, const u8 *b, size_t n) {
  // Zero bytes where the blocks at a and b differ or a ends.
  auto same = [](const u8 *x, const u8 *y) {
    __m128i v = load_u(x);
    return _mm_min_epu8(v, _mm_cmpeq_epi8(v, load_u(y)));
  };
  while (n) {
    if (n > 64 && within_page(a, 64) && within_page(b, 64)) {
      __m128i t = _mm_min_epu8(_mm_min_epu8(same(a, b), same(a + 16, b + 16)),
                               _mm_min_epu8(same(a + 32, b + 32), same(a + 48, b + 48)));
      if (!zmask(t)) {
        a += 64, b += 64, n -= 64;
        continue;
      }
    }
    if (within_page(a, 16) && within_page(b, 16)) {
      bool ended;
      unsigned i = unsigned(O::cmp(load_u(a), load_u(b), &ended));
      if (i < 16) return i < n ? int(a[i]) - int(b[i]) : 0;
      if (ended || n <= 16) return 0;
      a += 16, b += 16, n -= 16;
    } else {
      if (*a != *b) return int(*a) - int(*b);
      if (*a == 0) return 0;
      a++, b++, n--;
    }
  }
  return 0;
}

// ---- SSE2-level block operations ---------------------------------------------------------------

struct Sse2Ops {
  static int zero_index(__m128i v) {
    unsigned m = zmask(v);
    return m ? __builtin_ctz(m) : 16;
  }
  static __m128i char_vec(unsigned c) { return _mm_set1_epi8(char(c)); }
  static int find_char(__m128i v, __m128i cv, bool *has_zero) {
    unsigned z = zmask(v), m = eqmask(v, cv);
    *has_zero = z != 0;
    m &= z ^ (z - 1); // matches up to the first zero byte
    return m ? __builtin_ctz(m) : 16;
  }
  static int last_char(__m128i v, __m128i cv) {
    unsigned z = zmask(v), m = eqmask(v, cv) & (z ^ (z - 1));
    return m ? 31 - __builtin_clz(m) : -1;
  }
  static int cmp(__m128i a, __m128i b, bool *ended) {
    unsigned za = zmask(a);
    unsigned m = (~eqmask(a, b) & 0xffffu) | za;
    *ended = za != 0;
    return m ? __builtin_ctz(m) : 16;
  }
};

} // namespace
} // namespace oru::str

namespace oru::str {
namespace {

// ---- tokenizer ---------------------------------------------------------------------------------

// The common end of both tokenizers: s is the string to continue with (not null). skip(p) returns
// the first byte at p that is not a delimiter (or the terminator), stop(p) the first delimiter (or
// the terminator). The token is cut with a zero byte; *last is where the next call goes on.
template <class Skip, class Stop> ORU_STR_INLINE char *tokenize(char *s, char **last, Skip skip, Stop stop) {
  if (*s == 0) {
    *last = s;
    return nullptr;
  }
  char *tok = skip(s);
  if (*tok == 0) {
    *last = tok;
    return nullptr;
  }
  char *end = stop(tok);
  if (*end) {
    *end = 0;
    *last = end + 1;
  } else {
    *last = end;
  }
  return tok;
}

} // namespace
} // namespace oru::str

// The bodies every level has, over that level's block operations O (each level's unit expands it
// once with its own prefix: sse2, sse4).
#define ORU_STR_COMMON_BODIES(F)                                                                               \
  ORU_STR_BODY int __liboru_##F##_strncmp_body(const char *a, const char *b, size_t n) {                       \
    return strncmp_body<O>(reinterpret_cast<const u8 *>(a), reinterpret_cast<const u8 *>(b), n);               \
  }
