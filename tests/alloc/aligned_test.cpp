// Aligned allocation: every alignment from 0 to 4096, the kept raw pointer, the overflow case.
#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>

#include "oru/oru.h"

// Under AddressSanitizer, requests that cannot be met must fail as they do in the C library rather
// than stop the test (the allocation tests of this executable depend on it).
extern "C" __attribute__((used)) const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(MmMalloc, EveryAlignmentUpTo4096) {
  for (size_t a = 0; a <= 4096; ++a) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{4097}}) {
      char *p = static_cast<char *>(_mm_malloc(size, a));
      ASSERT_NE(p, nullptr);
      const size_t eff = a < 9 ? 8 : a;
      if ((eff & (eff - 1)) == 0) {
        ASSERT_EQ((uintptr_t)p % eff, 0u) << "alignment " << a;
      }
      // The kept pointer is the C library's block, and the block lies inside it.
      char *raw;
      memcpy(&raw, p - 8, sizeof raw);
      ASSERT_LE(raw + 8, p) << "alignment " << a;
      ASSERT_LE(p + size, raw + malloc_usable_size(raw)) << "alignment " << a;
      memset(p, 0x5A, size);
      _mm_free(p);
    }
  }
}

TEST(MmMalloc, OverflowAndNull) {
  errno = 0;
  EXPECT_EQ(_mm_malloc(SIZE_MAX - 4, 16), nullptr);
  EXPECT_EQ(_mm_malloc(SIZE_MAX - 7, 0), nullptr);
  EXPECT_EQ(_mm_malloc(16, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(errno, 0) << "the C library was asked for memory";
  // A size that does not wrap but cannot be had: the C library's failure comes through.
  EXPECT_EQ(_mm_malloc(SIZE_MAX / 2, 64), nullptr);
  _mm_free(nullptr);
}

} // namespace
