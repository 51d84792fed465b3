// The SSE2 string family: the shared bodies over SSE2 block operations and the tokenizer, whose
// short sets (up to 16 bytes) use the entry points' scans and whose long ones go to the C
// library. Built for the baseline with xmm1-5 reserved.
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

} // namespace
} // namespace oru::str

// The entry points' scans by set length: 17 for the first byte in the set, then 17 for the first
// not in it (each entry the scan's offset from the table).
extern "C" __attribute__((visibility("hidden"))) const int32_t __liboru_sse2_spans[34];

namespace oru::str {
namespace {

// The first byte of s that is (In) or is not (!In) one of the len (0..16) bytes of set, else the
// terminator: the entry points' scan, through its register interface (rax the string, rdx the
// set; rax = the byte found, nothing else changed).
template <bool In> ORU_STR_INLINE char *span(const char *s, const char *set, unsigned len) {
  const int32_t *t = __liboru_sse2_spans + (In ? 0 : 17);
  const void *fn = reinterpret_cast<const char *>(__liboru_sse2_spans) + t[len];
  asm("call *%[fn]" : "+a"(s) : [fn] "r"(fn), "d"(set) : "cc", "memory");
  return const_cast<char *>(s);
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
  return size_t(scan_end(blk + 16) - start);
}
ORU_STR_BODY size_t __liboru_strnlen_body(const char *blk, const char *limit, size_t max) {
  return strnlen_body(blk, limit, max);
}
