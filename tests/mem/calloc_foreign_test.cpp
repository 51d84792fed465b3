// _zyrel_fast_calloc in a program that replaces malloc: the word before the block is not the C
// library's header, so even a set bit 1 there must not spare the clearing.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

extern "C" void *_zyrel_fast_calloc(size_t, size_t);

extern "C" void *__libc_malloc(size_t);
extern "C" void __libc_free(void *);

namespace {
// While dirty is set, malloc hands out blocks from this arena: garbage contents behind a word
// that has bit 1 set, as a mapped block of the C library's allocator would have.
alignas(16) unsigned char arena[1 << 20];
size_t arena_used = 0;
bool dirty = false;
} // namespace

extern "C" void *malloc(size_t n) {
  if (!dirty) return __libc_malloc(n);
  const size_t span = (n + 32 + 15) & ~(size_t)15; // header, block, one dirty line after it
  if (arena_used + span > sizeof arena) return nullptr;
  unsigned char *hdr = arena + arena_used;
  memset(hdr, 0xEE, span);
  const uint64_t word = span | 2;
  memcpy(hdr + 8, &word, 8);
  arena_used += span;
  return hdr + 16;
}

extern "C" void free(void *p) {
  if ((unsigned char *)p >= arena && (unsigned char *)p < arena + sizeof arena) return;
  __libc_free(p);
}

namespace {

TEST(MemCopyCallocForeign, BlocksOfAReplacedMallocAreAlwaysCleared) {
  for (size_t n : {1, 16, 100, 5000, 300000}) {
    dirty = true;
    unsigned char *p = (unsigned char *)_zyrel_fast_calloc(n, 1);
    dirty = false;
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p, arena); // it came from the replacement
    uint64_t word;
    memcpy(&word, p - 8, 8);
    EXPECT_EQ(word & 2, 2u);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << "n=" << n << " i=" << i;
    EXPECT_EQ(p[n], 0xEE) << "cleared past the block";
  }
}

} // namespace
