// The pool allocator never holds its global spin lock across a call into the C library other than
// the slab's own allocation: once the descriptors are used up, every request of a registered size
// that finds no room goes to the C library, and no thread may spin while another one is in malloc.
// malloc and calloc are replaced by recorders that note the lock word at each call.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "alloc/imalloc.h"
#include "oru/oru.h"
#include "support/child_process.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
size_t g_watch = 0;  // the request size to watch (the fall-back, not the slab)
size_t g_refuse = 0; // a size to refuse (a slab)
int g_calls = 0, g_locked = 0;
void note(size_t n) {
  if (n != g_watch) return;
  ++g_calls;
  if (__atomic_load_n(&_i_pool_cr_sec, __ATOMIC_RELAXED) != 0) ++g_locked;
}
} // namespace

extern "C" {
void *malloc(size_t n) {
  note(n);
  return g_refuse && n == g_refuse ? nullptr : __libc_malloc(n);
}
void *calloc(size_t a, size_t b) {
  note(a * b);
  return g_refuse && a * b == g_refuse ? nullptr : __libc_calloc(a, b);
}
void *realloc(void *p, size_t n) { return __libc_realloc(p, n); }
void free(void *p) { __libc_free(p); }
}

namespace {

#define REQUIRE(c)                                                                                                     \
  do {                                                                                                                 \
    if (!(c)) {                                                                                                        \
      fprintf(stderr, "%s:%d: %s (calls %d, under the lock %d)\n", __FILE__, __LINE__, #c, g_calls, g_locked);         \
      _exit(1);                                                                                                        \
    }                                                                                                                  \
  } while (0)


TEST(PoolLock, FallBackOutsideTheLock) {
  // All 50 descriptors in use and the pool of size 8 full: the next request goes to the C library.
  for (int calloc_like = 0; calloc_like < 2; ++calloc_like) {
    oru::test::expect_child_ok([&] {
      uint64_t sizes[51];
      for (int i = 0; i < 50; ++i) sizes[i] = 8 * (i + 1);
      sizes[50] = 0;
      __i_pool_init(sizes, calloc_like);
      auto get = [&](size_t n) { return calloc_like ? __i_pool_calloc(1, n) : __i_pool_malloc(n); };
      for (int i = 0; i < 50; ++i) REQUIRE(get(sizes[i]) != nullptr);
      for (int i = 1; i < 30000; ++i) REQUIRE(get(8) != nullptr);
      REQUIRE(last_pool_num == 50);
      g_watch = 8;
      REQUIRE(get(8) != nullptr);
      REQUIRE(g_calls == 1 && g_locked == 0);
    });
  }
  // A slab that cannot be had: the request itself goes to the C library.
  oru::test::expect_child_ok([] {
    const uint64_t sizes[] = {24, 0};
    __i_pool_init(sizes, 0);
    g_refuse = 30000 * 24;
    g_watch = 24;
    REQUIRE(__i_pool_malloc(24) != nullptr);
    REQUIRE(last_pool_num == 0 && g_calls == 1 && g_locked == 0);
  });
}

} // namespace
