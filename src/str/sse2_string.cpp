// The SSE2 string family: the shared bodies over SSE2 block operations, short byte sets compared
// byte by byte with whole blocks, and long sets (over 16 bytes) handed to the C library. Built for the baseline
// with xmm1-5 reserved.
#include <string.h>

#include "str/str_body.h"

namespace oru::str {
namespace {

using O = Sse2Ops;

// A set of at most 16 bytes, each byte broadcast to a vector.
struct ShortSet {
  __m128i bc[16];
  unsigned len;
};

// Measures the set from its aligned blocks; false when it is longer than 16 bytes.
ORU_STR_INLINE bool short_set(const char *set, ShortSet *r) {
  const char *a = align16(set);
  unsigned k = misalign(set, 16);
  unsigned z = zmask(load_a(a)) >> k;
  unsigned len;
  if (z) {
    len = unsigned(__builtin_ctz(z));
  } else {
    unsigned z2 = zmask(load_a(a + 16));
    len = 16 - k + (z2 ? unsigned(__builtin_ctz(z2)) : 16);
    if (len > 16) return false;
  }
  r->len = len;
  for (unsigned i = 0; i < len; i++) r->bc[i] = _mm_set1_epi8(set[i]);
  return true;
}

// The first byte of s that is in the set (In) or not in it (!In), else the terminator. The string
// is read in aligned blocks, each compared with every byte of the set.
template <bool In> ORU_STR_INLINE char *span(const char *s, const ShortSet &set) {
  const char *a = align16(s);
  unsigned skip = misalign(s, 16);
  for (;; a += 16, skip = 0) {
    __m128i v = load_a(a);
    unsigned hit = 0;
    for (unsigned j = 0; j < set.len; j++) hit |= eqmask(v, set.bc[j]);
    unsigned stop = ((In ? hit : ~hit & 0xffffu) | zmask(v)) >> skip << skip;
    if (stop) return const_cast<char *>(a + __builtin_ctz(stop));
  }
}

template <class R, class... A> ORU_STR_INLINE R libc(R (*fn)(A...), uintptr_t a, uintptr_t b) {
  return R(libc_call(reinterpret_cast<const void *>(fn), a, b));
}

char *g_last_token __asm__("g_last_token");

} // namespace
} // namespace oru::str

using namespace oru::str;

ORU_STR_COMMON_BODIES(sse2)
ORU_STR_BODY size_t __liboru_sse2_strcspn_body(const char *s, const char *reject) {
  ShortSet set;
  if (!short_set(reject, &set)) return libc(&strcspn, uintptr_t(s), uintptr_t(reject));
  return size_t(span<true>(s, set) - s);
}
ORU_STR_BODY size_t __liboru_sse2_strspn_body(const char *s, const char *accept) {
  ShortSet set;
  if (!short_set(accept, &set)) return libc(&strspn, uintptr_t(s), uintptr_t(accept));
  return size_t(span<false>(s, set) - s);
}
ORU_STR_BODY char *__liboru_sse2_strpbrk_body(const char *s, const char *accept) {
  ShortSet set;
  if (!short_set(accept, &set))
    return libc(static_cast<char *(*)(char *, const char *)>(&strpbrk), uintptr_t(s), uintptr_t(accept));
  char *p = span<true>(s, set);
  return *p ? p : nullptr;
}
// 1. A null string continues from g_last_token, or, when that is null too, the C library's own
//    stream (one a long set handed over). 2. An empty string ends at once. 3. A long set hands
//    the stream to the C library. 4. Otherwise as the SSE4.2 tokenizer.
ORU_STR_BODY char *__liboru_sse2_strtok_body(char *s, const char *delim) {
  if (!s && !(s = g_last_token)) return libc(&strtok, 0, uintptr_t(delim));
  if (*s == 0) {
    g_last_token = s;
    return nullptr;
  }
  ShortSet set;
  if (!short_set(delim, &set)) {
    g_last_token = nullptr;
    return libc(&strtok, uintptr_t(s), uintptr_t(delim));
  }
  return tokenize(
      s, &g_last_token, [&](char *p) { return span<false>(p, set); }, [&](char *p) { return span<true>(p, set); });
}
ORU_STR_BODY const char *__liboru_sse2_find_end(const char *s) { return find_end<O>(s); }
