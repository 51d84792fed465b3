// _zyrel_fast_memcmp and __zyrel_new_memcmp: memcmp that answers exactly -1, 0 or +1.
// Both compare 8-byte words; at the first unequal pair the byte-reversed words order like the
// bytes in address order, so one unsigned comparison settles it.
#include "mem/fill.h"
#include "mem/fill_blocks.h"

namespace {

typedef uint64_t u64u __attribute__((may_alias, aligned(1)));
typedef uint32_t u32u __attribute__((may_alias, aligned(1)));
typedef uint16_t u16u __attribute__((may_alias, aligned(1)));

ORU_INLINE uint64_t load8(const unsigned char *p) { return *(const u64u *)p; }

// Order of two unequal little-endian words by their lowest-addressed differing byte.
ORU_INLINE int word_order(uint64_t a, uint64_t b) {
  return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
}

// Remainder of fewer than 8 bytes, as a 4-, a 2- and a 1-byte unit as n's bits require; each unit
// is widened big-endian so one comparison orders it.
ORU_INLINE int rest(const unsigned char *a, const unsigned char *b, size_t n) {
  if (n & 4) {
    uint32_t x = __builtin_bswap32(*(const u32u *)a), y = __builtin_bswap32(*(const u32u *)b);
    if (x != y) return x < y ? -1 : 1;
    a += 4, b += 4;
  }
  if (n & 2) {
    uint16_t x = __builtin_bswap16(*(const u16u *)a), y = __builtin_bswap16(*(const u16u *)b);
    if (x != y) return x < y ? -1 : 1;
    a += 2, b += 2;
  }
  if (n & 1) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

} // namespace

extern "C" ORU_EXPORT int _zyrel_fast_memcmp(const void *pa, const void *pb, size_t n) {
  if (n == 0 || pa == pb) return 0; // no byte is read
  const unsigned char *a = (const unsigned char *)pa, *b = (const unsigned char *)pb;
  for (size_t k = n / 8; k > 0; --k, a += 8, b += 8) {
    const uint64_t x = load8(a), y = load8(b);
    if (x != y) return word_order(x, y);
  }
  for (size_t k = n % 8; k > 0; --k, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

extern "C" ORU_EXPORT long __zyrel_new_memcmp(const void *pa, const void *pb, size_t n) {
  const unsigned char *a = (const unsigned char *)pa, *b = (const unsigned char *)pb;
  if (n <= 1) return n == 0 || *a == *b ? 0 : (*a < *b ? -1 : 1);
  // 64-byte blocks: all eight words are compared at once, and only a block that differs is
  // searched word by word.
  for (; n >= 64; n -= 64, a += 64, b += 64) {
    uint64_t diff = 0;
    for (unsigned i = 0; i < 8; ++i) diff |= load8(a + 8 * i) ^ load8(b + 8 * i);
    if (diff)
      for (unsigned i = 0;; ++i) {
        const uint64_t x = load8(a + 8 * i), y = load8(b + 8 * i);
        if (x != y) return word_order(x, y);
      }
  }
  // 0 to 63 bytes: the words in ascending order, then the remainder.
  for (size_t k = n / 8; k > 0; --k, a += 8, b += 8) {
    const uint64_t x = load8(a), y = load8(b);
    if (x != y) return word_order(x, y);
  }
  return rest(a, b, n % 8);
}
