// The SSE2 string family: the shared bodies over SSE2 block operations, short byte sets compared
// with whole blocks (one scan per set length), and long sets (over 16 bytes) handed to the C library. Built for the
// baseline with xmm1-5 reserved.
#include <string.h>

#include "str/str_body.h"

namespace oru::str {
namespace {

using O = Sse2Ops;

// The length of the set, from its aligned blocks; above 16 (the set goes to the C library) when it
// does not end within the 16 bytes from set.
ORU_STR_INLINE unsigned set_length(const char *set) {
  const char *a = align16(set);
  unsigned k = misalign(set, 16);
  if (unsigned z = zmask(load_a(a)) >> k) return unsigned(__builtin_ctz(z));
  unsigned z2 = zmask(load_a(a + 16));
  return 16 - k + (z2 ? unsigned(__builtin_ctz(z2)) : 16);
}

// The first byte of s that is (In) or is not (!In) one of the L bytes of set, else the
// terminator. The set's bytes are broadcast once per call; each aligned block of the string is
// compared with all of them and the results ORed before one mask is taken. The set holds no zero
// byte, so a terminator is never in it: !In stops there without a test of its own.
template <bool In, unsigned L> __attribute__((noinline, ms_abi)) const char *span_n(const char *s, const char *set) {
  if constexpr (L == 0) {
    return In ? find_end<O>(s) : s;
  } else {
    __m128i bc[L];
#pragma GCC unroll 16
    for (unsigned j = 0; j < L; j++) bc[j] = _mm_set1_epi8(set[j]);
    const char *a = align16(s);
    unsigned skip = misalign(s, 16);
    for (;; a += 16, skip = 0) {
      const __m128i v = load_a(a);
      __m128i hit = In ? _mm_cmpeq_epi8(v, _mm_setzero_si128()) : _mm_cmpeq_epi8(v, bc[0]);
#pragma GCC unroll 16
      for (unsigned j = In ? 0 : 1; j < L; j++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, bc[j]));
      unsigned m = unsigned(_mm_movemask_epi8(hit));
      if (!In) m = ~m & 0xffffu;
      if ((m >>= skip)) return a + skip + __builtin_ctz(m);
    }
  }
}

} // namespace

typedef const char *(__attribute__((ms_abi)) * SpanFn)(const char *, const char *);
struct SpanTable {
  SpanFn f[17];
};
template <bool In, unsigned... I> constexpr SpanTable span_table(std::integer_sequence<unsigned, I...>) {
  return {{&span_n<In, I>...}};
}

} // namespace oru::str

// The scans by set length (0..16); the entry points pick one by the length they found.
extern "C" __attribute__((visibility("hidden"))) constexpr oru::str::SpanTable __liboru_sse2_span_in =
    oru::str::span_table<true>(std::make_integer_sequence<unsigned, 17>{});
extern "C" __attribute__((visibility("hidden"))) constexpr oru::str::SpanTable __liboru_sse2_span_out =
    oru::str::span_table<false>(std::make_integer_sequence<unsigned, 17>{});

namespace oru::str {
namespace {

// As span_n, for a set of len (0..16) bytes.
template <bool In> ORU_STR_INLINE char *span(const char *s, const char *set, unsigned len) {
  return const_cast<char *>((In ? __liboru_sse2_span_in : __liboru_sse2_span_out).f[len](s, set));
}

template <class R, class... A> ORU_STR_INLINE R libc(R (*fn)(A...), uintptr_t a, uintptr_t b) {
  return R(libc_call(reinterpret_cast<const void *>(fn), a, b));
}

char *g_last_token __asm__("g_last_token");

} // namespace
} // namespace oru::str

using namespace oru::str;

ORU_STR_COMMON_BODIES(sse2)
// 1. A null string continues from g_last_token, or, when that is null too, the C library's own
//    stream (one a long set handed over). 2. An empty string ends at once. 3. A long set hands
//    the stream to the C library. 4. Otherwise as the SSE4.2 tokenizer.
ORU_STR_BODY char *__liboru_sse2_strtok_body(char *s, const char *delim) {
  if (!s && !(s = g_last_token)) return libc(&strtok, 0, uintptr_t(delim));
  if (*s == 0) {
    g_last_token = s;
    return nullptr;
  }
  const unsigned len = set_length(delim);
  if (len > 16) {
    g_last_token = nullptr;
    return libc(&strtok, uintptr_t(s), uintptr_t(delim));
  }
  return tokenize(
      s, &g_last_token, [&](char *p) { return span<false>(p, delim, len); },
      [&](char *p) { return span<true>(p, delim, len); });
}
// strlen and strnlen are one pair for both families (the scan needs nothing above SSE2).
ORU_STR_BODY size_t __liboru_strlen_body(const char *blk, const char *start) {
  return size_t(find_end<O>(blk + 16) - start);
}
ORU_STR_BODY size_t __liboru_strnlen_body(const char *blk, const char *limit, size_t max) {
  return strnlen_body(blk, limit, max);
}
ORU_STR_BODY const char *__liboru_sse2_find_end(const char *s) { return find_end<O>(s); }
