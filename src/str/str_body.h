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

#include "str/str_limits.h"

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
typedef uint32_t __attribute__((may_alias, aligned(1))) u32_any;
typedef uint64_t __attribute__((may_alias, aligned(1))) u64_any;
typedef uint16_t __attribute__((may_alias, aligned(1))) u16_any;

constexpr uintptr_t kPage = 4096;

inline __m128i load_a(const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); }
inline __m128i load_u(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store_u(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline unsigned zmask(__m128i v) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))); }
inline unsigned eqmask(__m128i a, __m128i b) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); }
template <class T> inline T *align16(T *p) { return reinterpret_cast<T *>(uintptr_t(p) & ~uintptr_t(15)); }
inline unsigned misalign(const void *p, unsigned m) { return unsigned(uintptr_t(p) & (m - 1)); }

// Stores the first len (1..16) bytes of v as pieces of 8, 4, 2 and 1 bytes.
inline void store_head(char *d, __m128i v, unsigned len) {
  if (len == 16) {
    store_u(d, v);
    return;
  }
  alignas(16) char t[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(t), v);
  unsigned o = 0;
  if (len & 8) {
    *reinterpret_cast<u64_any *>(d) = *reinterpret_cast<const u64_any *>(t);
    o = 8;
  }
  if (len & 4) {
    *reinterpret_cast<u32_any *>(d + o) = *reinterpret_cast<const u32_any *>(t + o);
    o += 4;
  }
  if (len & 2) {
    *reinterpret_cast<u16_any *>(d + o) = *reinterpret_cast<const u16_any *>(t + o);
    o += 2;
  }
  if (len & 1) d[o] = t[o];
}

// Zeros [p, p + m): the ends with overlapping stores, the aligned blocks between four a step.
ORU_STR_INLINE void zero_fill(char *p, size_t m) {
  const __m128i z = _mm_setzero_si128();
  if (m < 16) {
    if (m >= 8) {
      *reinterpret_cast<u64_any *>(p) = 0, *reinterpret_cast<u64_any *>(p + m - 8) = 0;
    } else if (m >= 4) {
      *reinterpret_cast<u32_any *>(p) = 0, *reinterpret_cast<u32_any *>(p + m - 4) = 0;
    } else if (m >= 2) {
      *reinterpret_cast<u16_any *>(p) = 0, *reinterpret_cast<u16_any *>(p + m - 2) = 0;
    } else if (m) {
      *p = 0;
    }
    return;
  }
  char *end = p + m;
  store_u(p, z);
  char *q = align16(p + 16);
  for (; q + 64 <= end; q += 64) {
    _mm_store_si128(reinterpret_cast<__m128i *>(q), z);
    _mm_store_si128(reinterpret_cast<__m128i *>(q + 16), z);
    _mm_store_si128(reinterpret_cast<__m128i *>(q + 32), z);
    _mm_store_si128(reinterpret_cast<__m128i *>(q + 48), z);
  }
  for (; q + 16 <= end; q += 16) _mm_store_si128(reinterpret_cast<__m128i *>(q), z);
  if (q < end) store_u(end - 16, z);
}

// acc = byte minimum of acc and the aligned block at p, read from memory: kept opaque so that the
// compiler does not hold the blocks in registers (each one held is one more to save).
inline __m128i min_mem(__m128i acc, const char *p) {
  asm("pminub %1, %0" : "+x"(acc) : "m"(*reinterpret_cast<const __m128i *>(p)));
  return acc;
}
// The byte minimum of four aligned blocks: zero when one of them holds a zero byte.
inline __m128i fold64(const char *a) { return min_mem(min_mem(min_mem(load_a(a), a + 16), a + 32), a + 48); }

// The 64-bit mask of the bytes of the four blocks at a for which f(block) has a zero byte.
template <class F> inline uint64_t mask64(const char *a, F f) {
  return uint64_t(zmask(f(a))) | uint64_t(zmask(f(a + 16))) << 16 | uint64_t(zmask(f(a + 32))) << 32 |
         uint64_t(zmask(f(a + 48))) << 48;
}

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
// block are string bytes or were already looked at.
template <class O> ORU_STR_INLINE const char *scan_end(const char *from) {
  const char *a = align16(from);
  unsigned skip = unsigned(from - a);
  unsigned m = (zmask(load_a(a)) >> skip) << skip;
  if (m) return a + __builtin_ctz(m);
  return scan_end_from(a + 16);
}

// The terminator of a string at any address.
template <class O> ORU_STR_INLINE const char *find_end(const char *s) { return scan_end<O>(s); }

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

// ---- character searches ------------------------------------------------------------------------

// ---- copies ------------------------------------------------------------------------------------

// Copies len (1 to 16) bytes from s to d: two pieces of the widest size that fits, the second
// ending at the last byte. Reads nothing outside [s, s + len).
ORU_STR_INLINE void copy_upto16(char *d, const char *s, unsigned len) {
  if (len >= 8) {
    uint64_t a = *reinterpret_cast<const u64_any *>(s), b = *reinterpret_cast<const u64_any *>(s + len - 8);
    *reinterpret_cast<u64_any *>(d) = a, *reinterpret_cast<u64_any *>(d + len - 8) = b;
  } else if (len >= 4) {
    uint32_t a = *reinterpret_cast<const u32_any *>(s), b = *reinterpret_cast<const u32_any *>(s + len - 4);
    *reinterpret_cast<u32_any *>(d) = a, *reinterpret_cast<u32_any *>(d + len - 4) = b;
  } else if (len >= 2) {
    uint16_t a = *reinterpret_cast<const u16_any *>(s), b = *reinterpret_cast<const u16_any *>(s + len - 2);
    *reinterpret_cast<u16_any *>(d) = a, *reinterpret_cast<u16_any *>(d + len - 2) = b;
  } else {
    *d = *s;
  }
}

// Copies the string at s (any alignment) to d; Bounded: at most n bytes of it. Returns where the
// terminator was written (*term set), or d + n when the count ran out first (*term clear).
// 1. The bytes up to the source's next 16-byte boundary, read from their aligned block.
// 2. Aligned blocks one at a time up to a 64-byte boundary, then groups of four whose byte
//    minimum holds no zero (a 64-byte aligned group never straddles a page), stored unaligned.
// 3. The block with the terminator or the count's end, up to it.
template <class O, bool Bounded> ORU_STR_INLINE char *copy_str(char *d, const char *s, size_t n, bool *term) {
  *term = false;
  if (Bounded && n == 0) return d;
  if (unsigned k = misalign(s, 16)) {
    const unsigned len = 16 - k;
    const unsigned m = zmask(load_a(s - k)) >> k;
    const unsigned i = m ? unsigned(__builtin_ctz(m)) : 16;
    if (i < len && (!Bounded || i < n)) {
      copy_upto16(d, s, i + 1);
      *term = true;
      return d + i;
    }
    if (Bounded && n <= len) {
      copy_upto16(d, s, unsigned(n));
      return d + n;
    }
    copy_upto16(d, s, len);
    s += len, d += len;
    if (Bounded) n -= len;
  }
  for (;;) {
    if (!misalign(s, 64))
      for (; !Bounded || n >= 64; s += 64, d += 64) {
        const __m128i v0 = load_a(s), v1 = load_a(s + 16), v2 = load_a(s + 32), v3 = load_a(s + 48);
        if (zmask(_mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3)))) break;
        store_u(d, v0), store_u(d + 16, v1), store_u(d + 32, v2), store_u(d + 48, v3);
        if (Bounded) n -= 64;
      }
    if (Bounded && n == 0) return d;
    const __m128i v = load_a(s);
    const unsigned i = unsigned(O::zero_index(v));
    if (i < 16 && (!Bounded || i < n)) {
      store_head(d, v, i + 1);
      *term = true;
      return d + i;
    }
    if (Bounded && n <= 16) {
      store_head(d, v, unsigned(n));
      return d + n;
    }
    store_u(d, v);
    s += 16, d += 16;
    if (Bounded) n -= 16;
  }
}

template <class O> ORU_STR_INLINE char *copy_any(char *d, const char *s) {
  bool term;
  return copy_str<O, false>(d, s, 0, &term);
}

// strncpy's padding up to end, when it is short: the caller is spared a call for it, and a long
// one is still the caller's (its fill is faster there). Returns where the caller goes on filling.
ORU_STR_INLINE char *pad_short(char *p, char *end) {
  if (size_t(end - p) > ORU_STR_PAD_SHORT) return p;
  zero_fill(p, size_t(end - p));
  return end;
}

// Appends at most n characters of s to d and always terminates d (n = 0 changes nothing).
template <class O> ORU_STR_INLINE void strncat_body(char *d, const char *s, size_t n) {
  if (n == 0) return;
  bool term;
  char *p = copy_str<O, true>(const_cast<char *>(find_end<O>(d)), s, n, &term);
  if (!term) *p = 0;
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
    if (n > 64 && (uintptr_t(a) & (kPage - 1)) <= kPage - 64 && (uintptr_t(b) & (kPage - 1)) <= kPage - 64) {
      __m128i t = _mm_min_epu8(_mm_min_epu8(same(a, b), same(a + 16, b + 16)),
                               _mm_min_epu8(same(a + 32, b + 32), same(a + 48, b + 48)));
      if (!zmask(t)) {
        a += 64, b += 64, n -= 64;
        continue;
      }
    }
    if ((uintptr_t(a) & (kPage - 1)) <= kPage - 16 && (uintptr_t(b) & (kPage - 1)) <= kPage - 16) {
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
  ORU_STR_BODY void __liboru_##F##_strcpy_body(const char *src, char *dst) { copy_any<O>(dst, src); }        \
  ORU_STR_BODY char *__liboru_##F##_stpcpy_body(char *dst, const char *src) { return copy_any<O>(dst, src); } \
  ORU_STR_BODY char *__liboru_##F##_strncpy_body(char *dst, const char *src, size_t n) {                       \
    bool term;                                                                                                 \
    char *p = copy_str<O, true>(dst, src, n, &term);                                                              \
    return term ? pad_short(p + 1, dst + n) : p;                                                               \
  }                                                                                                            \
  ORU_STR_BODY char *__liboru_##F##_stpncpy_body(char *dst, const char *src, size_t n) {                       \
    bool term;                                                                                                 \
    return copy_str<O, true>(dst, src, n, &term);                                                                 \
  }                                                                                                            \
  ORU_STR_BODY void __liboru_##F##_strcat_on_body(char *dst, const char *src) { copy_any<O>(dst, src); }       \
  ORU_STR_BODY void __liboru_##F##_strncat_body(char *dst, const char *src, size_t n) {                        \
    strncat_body<O>(dst, src, n);                                                                              \
  }                                                                                                            \
  ORU_STR_BODY int __liboru_##F##_strncmp_body(const char *a, const char *b, size_t n) {                       \
    return strncmp_body<O>(reinterpret_cast<const u8 *>(a), reinterpret_cast<const u8 *>(b), n);               \
  }
