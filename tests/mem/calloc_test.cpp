// _zyrel_fast_calloc with the C library's allocator: overflow, zero sizes, reused dirty blocks
// cleared, freshly mapped blocks returned without a write.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mem/fast_mem_ops.h"

namespace {

bool all_zero(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(MemCopyCalloc, OverflowAndZeroSizes) {
  EXPECT_EQ(_zyrel_fast_calloc((size_t)1 << 33, (size_t)1 << 31), nullptr);
  EXPECT_EQ(_zyrel_fast_calloc(SIZE_MAX, 2), nullptr);
  EXPECT_EQ(_zyrel_fast_calloc(3, SIZE_MAX / 2), nullptr);
  for (auto cs : {std::pair<size_t, size_t>{0, 16}, {16, 0}, {0, 0}}) {
    void *p = _zyrel_fast_calloc(cs.first, cs.second);
    EXPECT_NE(p, nullptr); // the C library's malloc(0) hands out a unique block
    free(p);
  }
  errno = 0;
  EXPECT_EQ(_zyrel_fast_calloc((size_t)1 << 46, 1), nullptr); // 64 TiB: malloc fails
  EXPECT_EQ(errno, ENOMEM);
}

TEST(MemCopyCalloc, ReusedBlocksComeBackCleared) {
  for (size_t n : {1, 24, 200, 4000, 100000}) {
    void *p = malloc(n);
    memset(p, 0xCC, n);
    free(p);
    unsigned char *q = (unsigned char *)_zyrel_fast_calloc(n, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(all_zero(q, n)) << n;
    free(q);
  }
  unsigned char *q = (unsigned char *)_zyrel_fast_calloc(1000, 8);
  EXPECT_TRUE(all_zero(q, 8000));
  free(q);
}

TEST(MemCopyCalloc, MappedBlocksAreNotWritten) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's, so every block is cleared";
#endif
  const size_t n = 64u << 20, pg = (size_t)sysconf(_SC_PAGESIZE);
  unsigned char *p = (unsigned char *)_zyrel_fast_calloc(n / 64, 64);
  ASSERT_NE(p, nullptr);
  // Not one page beyond the allocator's header page has been touched.
  unsigned char *first = (unsigned char *)(((uintptr_t)p + pg) & ~(pg - 1));
  const size_t pages = (p + n - first) / pg;
  std::vector<unsigned char> res(pages);
  ASSERT_EQ(mincore(first, pages * pg, res.data()), 0);
  size_t resident = 0;
  for (unsigned char r : res) resident += r & 1;
  EXPECT_EQ(resident, 0u);
  EXPECT_TRUE(all_zero(p, n));
  free(p);
}

} // namespace
