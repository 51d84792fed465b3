// The pool allocator: registration, slab creation and capacities, in-order slots, a thread's own
// reuse of what it freed, retire and reuse of whole slabs, slots coming back from exiting threads,
// the C library fall-backs, running out of memory, realloc and the calloc overflow. The pools are process-wide
// state registered once, so each case runs in its own child process.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "alloc/imalloc.h"
#include "alloc/pool_stress.h"
#include "oru/oru.h"
#include "support/child_process.h"

namespace {

#define REQUIRE(c)                                                                                                     \
  do {                                                                                                                 \
    if (!(c)) {                                                                                                        \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c);                                                          \
      _exit(1);                                                                                                        \
    }                                                                                                                  \
  } while (0)


// Finds the pool whose slab holds p, or null for a block of the C library. It compares with
// saved_base because base becomes null when a pool retires. The upper bound is the start of the
// last slot: for 30000 blocks of 24 bytes, base + 719976.
oru_pool_desc *pool_of(const void *p) {
  for (oru_pool_desc *d = headerP; d; d = d->next)
    if (d->saved_base <= p && p <= d->saved_base + (uint64_t)(d->capacity - 1) * d->block_size) return d;
  return nullptr;
}
// Counts the linked descriptors, as a check on last_pool_num that does not depend on it.
int pools() {
  int n = 0;
  for (oru_pool_desc *d = headerP; d; d = d->next) ++n;
  return n;
}

// A zero ends each list. A calloc size is the product of the two arguments, so 48 serves calloc(4,
// 12) as well as calloc(2, 24).
const uint64_t kMalloc[] = {24, 40, 100, 0};
const uint64_t kCalloc[] = {48, 0};

TEST(Pool, FirstSlotsAndCapacities) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    __i_pool_init(kCalloc, 1);
    REQUIRE(headerP == nullptr && last_pool_num == 0);
    char *a = static_cast<char *>(__i_pool_malloc(24));
    char *b = static_cast<char *>(__i_pool_malloc(24));
    REQUIRE(headerP && headerP->base == a && b == a + 24);
    REQUIRE(headerP->capacity == 30000 && headerP->last_slot == a + 29999 * 24);
    char *c = static_cast<char *>(__i_pool_calloc(4, 12));
    REQUIRE(headerP->base == c && headerP->capacity == 300000 && headerP->zeroed == 1);
    for (int i = 0; i < 48; ++i) REQUIRE(c[i] == 0);
    char *d = static_cast<char *>(__i_pool_malloc(40));
    REQUIRE(headerP->base == d && headerP->capacity == 300000 && headerP->zeroed == 0);
    REQUIRE(last_pool_num == 3 && pools() == 3);
  });
}

TEST(Pool, UnregisteredSizesGoToTheCLibrary) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    __i_pool_init(kCalloc, 1);
    void *p = __i_pool_malloc(48);    // a calloc size only
    void *q = __i_pool_calloc(1, 24); // a malloc size only
    void *r = __i_pool_malloc(25);
    REQUIRE(p && q && r && headerP == nullptr);
    REQUIRE(malloc_usable_size(p) >= 48);
    __i_pool_free(p), __i_pool_free(q), __i_pool_free(r);
    __i_pool_free(nullptr);
  });
}

// What a thread frees comes back to it newest first; once its list is full, the list goes to the
// slab, whose slots then wait for the whole slab to come back.
TEST(Pool, FreedSlotsComeBackToTheThreadUntilItsListIsFull) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    std::vector<char *> v;
    for (int i = 0; i < 10; ++i) v.push_back(static_cast<char *>(__i_pool_malloc(100)));
    for (int i = 0; i < 10; i += 2) __i_pool_free(v[i]);
    for (int i = 8; i >= 0; i -= 2) REQUIRE(__i_pool_malloc(100) == v[i]);
    REQUIRE(__i_pool_malloc(100) == v[0] + 10 * 100);
    oru_pool_desc *d = pool_of(v[0]);
    REQUIRE(d->freed == 0 && d->next_index == kPoolBatch);

    const int n = kPoolListLimit + 100;
    v.clear();
    for (int i = 0; i < n; ++i) v.push_back(static_cast<char *>(__i_pool_malloc(100)));
    for (char *p : v) __i_pool_free(p);
    REQUIRE(d->freed == kPoolListLimit);
    for (int i = n - 1; i >= kPoolListLimit; --i) REQUIRE(__i_pool_malloc(100) == v[i]);
    // The slots that went to the slab are not handed out again: fresh ones follow.
    char *fresh = static_cast<char *>(__i_pool_malloc(100));
    REQUIRE(fresh > v[n - 1]);
  });
}

TEST(Pool, FullSlabRetiresAndIsReused) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    __i_pool_init(kCalloc, 1);
    for (int kind = 0; kind < 2; ++kind) {
      const int cap = kind ? 300000 : 30000;
      const size_t bs = kind ? 48 : 24;
      std::vector<char *> v(cap);
      for (int i = 0; i < cap; ++i) {
        v[i] = static_cast<char *>(kind ? __i_pool_calloc(4, 12) : __i_pool_malloc(24));
        REQUIRE(v[i] == v[0] + i * bs);
        memset(v[i], 0xAB, bs);
      }
      oru_pool_desc *d = pool_of(v[0]);
      REQUIRE(d && d->next_index == cap);
      for (int i = cap - 1; i >= 1; --i) __i_pool_free(v[i]);
      REQUIRE(d->base == v[0]);
      __i_pool_free(v[0]);
      REQUIRE(d->base == nullptr && d->saved_base == v[0]);
      const int before = last_pool_num;
      char *again = static_cast<char *>(kind ? __i_pool_calloc(4, 12) : __i_pool_malloc(24));
      REQUIRE(again == v[0] && d->base == v[0] && d->next_index == kPoolBatch && d->freed == 0);
      REQUIRE(last_pool_num == before);
      if (kind) {
        std::vector<char> zero(cap * bs, 0);
        REQUIRE(memcmp(again, zero.data(), zero.size()) == 0);
      }
    }
  });
}

// A thread that saw the pool active just before it was retired goes on to claim through next
// index, so a retired pool must show no room until its base is back: else that thread gets
// base 0 + i * block size. The zero fill of a calloc slab keeps the reactivation open long
// enough for a watcher to see every intermediate state.
TEST(Pool, ReactivationShowsNoRoomBeforeTheSlabIsBack) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kCalloc, 1);
    const int cap = 300000;
    std::vector<void *> v(cap);
    for (int i = 0; i < cap; ++i) v[i] = __i_pool_calloc(4, 12);
    oru_pool_desc *d = pool_of(v[0]);
    REQUIRE(d && d->next_index == cap);
    for (void *p : v) __i_pool_free(p);
    REQUIRE(d->base == nullptr);
    std::atomic<bool> started{false}, done{false}, bad{false};
    std::thread watcher([&] {
      started = true;
      while (!done) {
        const int32_t next = __atomic_load_n(&d->next_index, __ATOMIC_ACQUIRE);
        if (next < cap && __atomic_load_n(&d->base, __ATOMIC_ACQUIRE) == nullptr) bad = true;
      }
    });
    while (!started) {
    }
    void *again = __i_pool_calloc(4, 12);
    done = true;
    watcher.join();
    REQUIRE(again == v[0] && d->next_index == kPoolBatch);
    REQUIRE(!bad);
  });
}

TEST(Pool, FiftyPoolsThenTheCLibrary) {
  oru::test::expect_child_ok([] {
    uint64_t sizes[51];
    for (int i = 0; i < 50; ++i) sizes[i] = 8 * (i + 1);
    sizes[50] = 0;
    __i_pool_init(sizes, 0);
    for (int i = 0; i < 50; ++i) REQUIRE(Array_size[i] == sizes[i]);
    for (int i = 0; i < 50; ++i) REQUIRE(__i_pool_malloc(sizes[i]) != nullptr);
    REQUIRE(last_pool_num == 50 && pools() == 50);
    oru_pool_desc *d8 = nullptr;
    for (oru_pool_desc *d = headerP; d; d = d->next)
      if (d->block_size == 8) d8 = d;
    for (int i = 1; i < 30000; ++i) REQUIRE(__i_pool_malloc(8) == d8->base + 8 * i);
    void *extra = __i_pool_malloc(8); // the pool is full and no descriptor is left
    REQUIRE(extra && pool_of(extra) == nullptr && last_pool_num == 50);
    __i_pool_free(extra);
  });
}

TEST(Pool, Realloc) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    REQUIRE(__i_pool_realloc(nullptr, 10) != nullptr); // no pool yet: the C library's realloc
    char *a = static_cast<char *>(__i_pool_malloc(24));
    for (int i = 0; i < 24; ++i) a[i] = (char)i;
    char *b = static_cast<char *>(__i_pool_realloc(a, 100)); // larger: copies the 24 bytes
    REQUIRE(pool_of(b) && pool_of(b)->block_size == 100);
    for (int i = 0; i < 24; ++i) REQUIRE(b[i] == (char)i);
    for (int i = 0; i < 100; ++i) b[i] = (char)(100 - i);
    char *c = static_cast<char *>(__i_pool_realloc(b, 24)); // smaller: copies 24
    REQUIRE(pool_of(c)->block_size == 24 && c == a);        // a was freed, and comes back first
    for (int i = 0; i < 24; ++i) REQUIRE(c[i] == (char)(100 - i));
    char *d = static_cast<char *>(__i_pool_realloc(c, 1000)); // to an unregistered size
    REQUIRE(pool_of(d) == nullptr && malloc_usable_size(d) >= 1000);
    for (int i = 0; i < 24; ++i) REQUIRE(d[i] == (char)(100 - i));
    void *e = __i_pool_realloc(d, 2000); // a C library block stays with the C library
    REQUIRE(e && malloc_usable_size(e) >= 2000);
    free(e);
  });
}

TEST(Pool, CallocProductOverflowIsNotPooled) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kCalloc, 1);
    // (2^63 + 24) * 2 wraps to 48, a registered calloc size
    REQUIRE(__i_pool_calloc((size_t{1} << 63) + 24, 2) == nullptr);
    REQUIRE(__i_pool_calloc(2, (size_t{1} << 63) + 24) == nullptr);
    REQUIRE(headerP == nullptr);
    REQUIRE(__i_pool_calloc(2, 24) != nullptr && headerP != nullptr);
  });
}

TEST(Pool, UnobtainableSlabFallsBack) {
  oru::test::expect_child_ok([] {
    const uint64_t huge[] = {uint64_t{1} << 50, (uint64_t{1} << 62) + 8, 0};
    __i_pool_init(huge, 0);
    REQUIRE(__i_pool_malloc(size_t{1} << 50) == nullptr);       // the C library cannot have it either
    REQUIRE(__i_pool_malloc((size_t{1} << 62) + 8) == nullptr); // capacity * size overflows
    REQUIRE(last_pool_num == 0 && headerP == nullptr);
  });
}

TEST(Pool, MallocAndCallocPoolsOfOneSizeAreDistinct) {
  oru::test::expect_child_ok([] {
    const uint64_t both[] = {48, 0};
    __i_pool_init(both, 0);
    __i_pool_init(both, 1);
    char *m = static_cast<char *>(__i_pool_malloc(48));
    memset(m, 0xEE, 48);
    char *c = static_cast<char *>(__i_pool_calloc(6, 8));
    REQUIRE(pool_of(m) && pool_of(c) && pool_of(m) != pool_of(c) && pool_of(c)->zeroed == 1);
    for (int i = 0; i < 48; ++i) REQUIRE(c[i] == 0);
  });
}

TEST(Pool, LaterRegistrationLeavesLivePoolsAlone) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    char *a = static_cast<char *>(__i_pool_malloc(24));
    __i_pool_init(kCalloc, 1);
    REQUIRE(headerP && headerP->base == a && headerP->block_size == 24);
    REQUIRE(__i_pool_malloc(24) == a + 24);
    __i_pool_free(a);
    REQUIRE(__i_pool_malloc(24) == a);
  });
}

TEST(Pool, SpinLock) {
  // The word is 0 when free and 1 when held, and both calls return its address.
  uint32_t w = 0;
  EXPECT_EQ(__fast_lock(&w), &w);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(__fast_unlock(&w), &w);
  EXPECT_EQ(w, 0u);
}

// Threads that exit holding slots of a batch, or freed slots on their list, give them back: the
// pool's count shows only the blocks still in use, and once those are freed the slab retires.
TEST(Pool, ExitingThreadsGiveTheirSlotsBack) {
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    const int threads = 3, in_use = 3;
    std::vector<char *> kept;
    std::mutex m;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
      ts.emplace_back([&] {
        char *b[5];
        for (char *&p : b) p = static_cast<char *>(__i_pool_malloc(24));
        __i_pool_free(b[1]), __i_pool_free(b[3]);
        std::lock_guard<std::mutex> g(m);
        kept.insert(kept.end(), {b[0], b[2], b[4]});
      });
    for (auto &t : ts) t.join();
    oru_pool_desc *d = pool_of(kept[0]);
    REQUIRE(d && d->next_index == threads * kPoolBatch);
    REQUIRE(d->freed == threads * (kPoolBatch - in_use));
    // The rest of the slab is claimed and freed here; the blocks the threads left retire it.
    std::vector<char *> rest;
    while (d->next_index < d->capacity) rest.push_back(static_cast<char *>(__i_pool_malloc(24)));
    for (char *p : rest) __i_pool_free(p);
    REQUIRE(d->freed == d->capacity - threads * in_use);
    for (char *p : kept) {
      REQUIRE(d->base != nullptr);
      __i_pool_free(p);
    }
    REQUIRE(d->base == nullptr);
    REQUIRE(__i_pool_malloc(24) == d->saved_base);
  });
}

// With the address space capped, every kind of request runs dry with null (pooled sizes whose
// slabs cannot be had, the C library's fall-backs), and the blocks handed out before stay intact.
TEST(Pool, OutOfMemoryGivesNullAndCorruptsNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's reservations do not fit under an address-space limit";
#endif
  oru::test::expect_child_ok([] {
    __i_pool_init(kMalloc, 0);
    __i_pool_init(kCalloc, 1);
    struct Block {
      unsigned char *p;
      uint32_t bytes;
      unsigned char tag;
    };
    const size_t most = 1 << 20;
    std::vector<Block> live;
    live.reserve(most);
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    REQUIRE(f && fscanf(f, "%ld", &pages) == 1);
    fclose(f);
    const rlimit lim{(rlim_t)pages * 4096 + (16 << 20), RLIM_INFINITY};
    REQUIRE(setrlimit(RLIMIT_AS, &lim) == 0);
    bool dry[3] = {};
    while (!(dry[0] && dry[1] && dry[2]) && live.size() < most) {
      for (int k = 0; k < 3; ++k) {
        if (dry[k]) continue;
        const uint32_t bytes = k == 0 ? 24 : k == 1 ? 1000 : 48;
        auto *p = static_cast<unsigned char *>(k == 2 ? __i_pool_calloc(4, 12) : __i_pool_malloc(bytes));
        if (!p) {
          dry[k] = true;
          continue;
        }
        if (k == 2)
          for (uint32_t i = 0; i < bytes; ++i) REQUIRE(p[i] == 0);
        const unsigned char tag = (unsigned char)(live.size() * 7 + 1);
        memset(p, tag, bytes);
        live.push_back({p, bytes, tag});
      }
    }
    REQUIRE(dry[0] && dry[1] && dry[2]);
    for (const Block &b : live) {
      for (uint32_t i = 0; i < b.bytes; ++i) REQUIRE(b.p[i] == b.tag);
      __i_pool_free(b.p);
    }
    REQUIRE(__i_pool_malloc(24) && __i_pool_malloc(1000) && __i_pool_calloc(4, 12));
  });
}

TEST(Pool, ThreadedStress) {
  oru::test::expect_child_ok([] {
    const auto r = oru::test::run_pool_stress(16, 30, 3000);
    REQUIRE(r.failures == 0);
    REQUIRE(oru::test::check_pool_reuse(r) == 0);
  });
}

} // namespace
