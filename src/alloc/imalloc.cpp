// Small-block pools for a few registered sizes that programs allocate in huge numbers. A request
// of a registered size is carved from a large slab; every other request goes to the C library.
// Slabs are never returned to the system.
//
// Where the time goes, and how it is kept off the shared lines:
// - Each thread keeps, per pool, a batch of slots claimed from the slab with one compare-and-swap
//   on next index, and a list of the slots it freed, handed out again newest first (so a thread
//   that allocates and frees keeps touching the same warm lines). Both live in the thread's own
//   cache block; the descriptor's counters are written once per batch, not once per block.
// - A slot goes back to its slab (the freed count) when the thread's list grows past a limit,
//   when the pool has no unclaimed slots left (a retire is near: nothing is held back from it),
//   and when the thread exits (its batch and its list, through a thread-specific key).
// - The owner of a freed block is found in a range table written once per pool and never changed,
//   and a registered size's list position in a table indexed by size: neither is on a line that
//   the counters share.
//
// Locking: the global lock guards headerP, last_pool_num, the registration tables, creating
// descriptors (with the range table) and the active/retired transition. Fields read outside the
// lock are read atomically.
#include "alloc/imalloc.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "oru/oru.h"

extern "C" {
uint32_t _i_pool_cr_sec;
uint64_t Array_size[kPoolSizes];
uint64_t Array_size_calloc[kPoolSizes];
alignas(64) oru_pool_desc work_pool[kPoolSizes]; // one cache line each
int32_t last_pool_num;
oru_pool_desc *headerP;
}

namespace {

template <class T> inline T ld(const T &v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template <class T> inline void st(T &v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

struct Global {
  Global() { __fast_lock(&_i_pool_cr_sec); }
  ~Global() { __fast_unlock(&_i_pool_cr_sec); }
};

constexpr int32_t capacity_for(uint64_t block_size) {
  return block_size == 40 || block_size == 48 || block_size == 96 ? 300000 : 30000;
}

// ---- Registered sizes: 1 + the size's position in its list, by size, for the common small sizes.

constexpr uint64_t kDirectSizes = 4096;
alignas(64) uint8_t size_class[2][kDirectSizes];

// The list position of size in kind's list, or -1.
inline int class_of(int kind, uint64_t size) {
  if (size < kDirectSizes) return (int)ld(size_class[kind][size]) - 1;
  const uint64_t *list = kind ? Array_size_calloc : Array_size;
  for (int i = 0; i < kPoolSizes; ++i) {
    const uint64_t s = ld(list[i]);
    if (s == 0) return -1;
    if (s == size) return i;
  }
  return -1;
}

// ---- Range table: version n (n pools) holds their slabs sorted by address, at offset n(n-1)/2.
// A version is written once, before the count that publishes it, and never changed.

struct Range {
  uintptr_t lo, hi; // slab base and last slot
  uint64_t index;   // descriptor number
};
Range ranges[kPoolSizes * (kPoolSizes + 1) / 2];
int32_t range_count;

constexpr auto kRangeOffsets = [] {
  struct {
    uint16_t at[kPoolSizes + 1];
  } t{};
  for (int n = 1; n <= kPoolSizes; ++n) t.at[n] = (uint16_t)(n * (n - 1) / 2);
  return t;
}();
inline Range *range_version(int n) { return &ranges[kRangeOffsets.at[n]]; }

// Under the global lock: publish version n + 1 with descriptor number n added.
void add_range(int n, const oru_pool_desc *d) {
  const Range fresh{(uintptr_t)d->saved_base, (uintptr_t)d->last_slot, (uint64_t)n};
  Range *to = range_version(n + 1);
  const Range *from = n ? range_version(n) : nullptr;
  bool placed = false;
  for (int i = 0, j = 0; i < n; ++i) {
    if (!placed && from[i].lo > fresh.lo) to[j++] = fresh, placed = true;
    to[j++] = from[i];
  }
  if (!placed) to[n] = fresh;
  st(range_count, n + 1);
}

// The number of the pool whose slab holds p (base <= p <= last slot), or -1.
inline int owner_index(const void *ptr) {
  const int n = ld(range_count);
  if (n == 0) return -1;
  const uintptr_t p = (uintptr_t)ptr;
  const Range *r = range_version(n);
  if (p < r[0].lo) return -1;
  for (int len = n; len > 1;) {
    const int half = len / 2;
    if (r[half].lo <= p) r += half;
    len -= half;
  }
  return p <= r->hi ? (int)r->index : -1;
}

// ---- Slab side: claiming slots, returning them, retiring and reactivating.

// Claims up to want slots of an active pool: the first one's index, their number in got; 0 slots
// when it has none left. The room check and the claim are one compare-and-swap.
int32_t claim(oru_pool_desc *d, int32_t want, int32_t &got) {
  int32_t i = ld(d->next_index);
  int32_t n;
  do {
    if (i >= d->capacity) {
      got = 0;
      return 0;
    }
    n = d->capacity - i < want ? d->capacity - i : want;
  } while (!__atomic_compare_exchange_n(&d->next_index, &i, i + n, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  got = n;
  return i;
}

// Brings a retired pool back from its first slot, claiming want slots of it; returns null when
// another thread did first.
char *reactivate(oru_pool_desc *d, int zeroed, int32_t want, int32_t &got) {
  Global g;
  if (ld(d->base) != nullptr) return nullptr;
  char *base = ld(d->saved_base);
  const uint64_t bs = ld(d->block_size);
  st(d->last_slot, base + (uint64_t)(d->capacity - 1) * bs);
  st(d->freed, 0);
  st(d->zeroed, zeroed);
  if (zeroed) memset(base, 0, (size_t)d->capacity * bs);
  st(d->base, base);
  // Room last: a thread that saw the pool active before it retired may be about to claim, and
  // must find the slab in place once it finds a free slot.
  got = want < d->capacity ? want : d->capacity;
  st(d->next_index, got);
  return base;
}

// n slots go back; the last one of a fully handed-out slab retires the pool.
void release(oru_pool_desc *d, int32_t n) {
  if (__atomic_add_fetch(&d->freed, n, __ATOMIC_ACQ_REL) != d->capacity) return;
  Global g;
  if (char *base = ld(d->base)) {
    st(d->saved_base, base);
    st(d->base, (char *)nullptr);
  }
}

// The C library's answer for a request no pool serves.
void *fallback(int kind, size_t count, size_t size) { return kind ? calloc(count, size) : malloc(size); }

// Under the global lock: a new pool for total with want slots claimed (their number in got, the
// descriptor's in pool), or null when no descriptor or no slab is left (the descriptor then stays
// unused). retry is set when another thread linked a pool since head was read.
char *create_pool(oru_pool_desc *head, uint64_t total, int zeroed, int32_t want, int32_t &got, int &pool, bool &retry) {
  Global g;
  if (ld(headerP) != head) {
    retry = true;
    return nullptr;
  }
  const int n = last_pool_num;
  if (n >= kPoolSizes) return nullptr;
  const int32_t cap = capacity_for(total);
  size_t bytes;
  if (__builtin_mul_overflow((size_t)cap, (size_t)total, &bytes)) return nullptr;
  char *slab = static_cast<char *>(zeroed ? calloc(1, bytes) : malloc(bytes));
  if (!slab) return nullptr;
  oru_pool_desc *d = &work_pool[n];
  got = want < cap ? want : cap;
  pool = n;
  st(d->capacity, cap);
  st(d->next_index, got);
  st(d->block_size, total);
  st(d->saved_base, slab);
  st(d->last_slot, slab + (uint64_t)(cap - 1) * total);
  st(d->freed, 0);
  st(d->zeroed, zeroed);
  st(d->lock, 0u);
  st(d->next, head);
  st(d->base, slab);
  add_range(n, d);
  st(headerP, d);
  st(last_pool_num, n + 1);
  return slab;
}

// Up to want slots of a pool of total and kind, from the first pool in the list with room (a
// retired one is reactivated) or a new one: the first slot, their number in got (0 with the C
// library's answer when no pool can serve).
void *take(int kind, size_t count, size_t size, uint64_t total, int32_t want, int32_t &got, int &pool) {
  for (;;) {
    oru_pool_desc *const head = ld(headerP);
    for (oru_pool_desc *d = head; d; d = ld(d->next)) {
      if (ld(d->block_size) != total || ld(d->zeroed) != kind) continue;
      pool = (int)(d - work_pool);
      if (ld(d->base) == nullptr)
        if (char *p = reactivate(d, kind, want, got)) return p;
      const int32_t i = claim(d, want, got);
      if (got) return ld(d->base) + (uint64_t)i * total;
    }
    // No pool had room: create one, unless the list changed meanwhile (then look again). The C
    // library's answer is asked for with the lock released: once the descriptors are used up this
    // is every such request, and other threads must not spin through its malloc.
    bool retry = false;
    if (char *p = create_pool(head, total, kind, want, got, pool, retry)) return p;
    if (!retry) {
      got = 0;
      return fallback(kind, count, size);
    }
  }
}

// ---- Thread side.

// One pool's slots held by one thread.
struct Held {
  char *list;        // slots this thread freed, newest first, linked through their first word
  char *batch;       // next slot of the thread's batch
  uint64_t size;     // the pool's block size once the thread used the pool, else 0
  int32_t listed;    // slots on the list
  int32_t remaining; // slots left in the batch
};

struct alignas(64) ThreadCache {
  Held held[kPoolSizes];          // by descriptor number
  uint8_t current[2][kPoolSizes]; // by kind and list position: 1 + the pool last allocated from
};

// 0: none yet; kGone: the thread's exit already returned its cache (later requests go uncached).
ThreadCache *const kGone = reinterpret_cast<ThreadCache *>(uintptr_t{1});
__thread ThreadCache *thread_cache __attribute__((tls_model("initial-exec")));
pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;
bool cache_key_made;

// Everything h holds of pool d goes back to its slab, with extra further slots.
void give_back(Held &h, oru_pool_desc *d, int32_t extra) {
  const int32_t n = h.listed + h.remaining + extra;
  h.list = nullptr;
  h.listed = 0;
  h.remaining = 0;
  if (n) release(d, n);
}

void thread_exit(void *p) {
  ThreadCache *tc = static_cast<ThreadCache *>(p);
  thread_cache = kGone;
  for (int i = 0; i < kPoolSizes; ++i)
    if (tc->held[i].size) give_back(tc->held[i], &work_pool[i], 0);
  free(tc);
}

void make_key() { cache_key_made = pthread_key_create(&cache_key, thread_exit) == 0; }

// The calling thread's cache, made on its first pooled request; null when none can be had.
ThreadCache *cache() {
  ThreadCache *tc = thread_cache;
  if (tc == kGone) return nullptr;
  if (tc) return tc;
  pthread_once(&cache_key_once, make_key);
  if (!cache_key_made) return nullptr;
  tc = static_cast<ThreadCache *>(aligned_alloc(alignof(ThreadCache), sizeof(ThreadCache)));
  if (!tc) return nullptr;
  memset(tc, 0, sizeof *tc);
  if (pthread_setspecific(cache_key, tc) != 0) {
    free(tc);
    return nullptr;
  }
  thread_cache = tc;
  return tc;
}

// A slot of h, or null when it holds none. A listed calloc slot is zeroed again.
inline char *pop(Held &h, int kind, uint64_t total) {
  if (char *p = h.list) {
    h.list = *reinterpret_cast<char **>(p);
    --h.listed;
    if (kind) memset(p, 0, total);
    return p;
  }
  if (h.remaining) {
    char *p = h.batch;
    h.batch += total;
    --h.remaining;
    return p;
  }
  return nullptr;
}

void *pool_alloc_slow(int kind, int cls, size_t count, size_t size, uint64_t total) {
  int32_t got;
  int pool;
  ThreadCache *tc = cache();
  if (!tc) return take(kind, count, size, total, 1, got, pool);
  // Slots this thread holds in another pool of the size come first (found in the thread's own
  // lines: only a candidate's descriptor is read, for its kind).
  for (int i = 0, n = ld(last_pool_num); i < n; ++i) {
    Held &h = tc->held[i];
    if (h.size != total || (!h.list && !h.remaining) || ld(work_pool[i].zeroed) != kind) continue;
    tc->current[kind][cls] = (uint8_t)(i + 1);
    return pop(h, kind, total);
  }
  char *p = static_cast<char *>(take(kind, count, size, total, kPoolBatch, got, pool));
  if (got) {
    Held &h = tc->held[pool];
    h.size = total;
    h.batch = p + total;
    h.remaining = got - 1;
    tc->current[kind][cls] = (uint8_t)(pool + 1);
  }
  return p;
}

inline void *pool_alloc(int kind, size_t count, size_t size, uint64_t total) {
  const int cls = class_of(kind, total);
  if (cls < 0) return fallback(kind, count, size);
  ThreadCache *tc = thread_cache;
  if ((uintptr_t)tc > uintptr_t{1})
    if (const unsigned cur = tc->current[kind][cls]) {
      Held &h = tc->held[cur - 1];
      if (h.size == total)
        if (char *p = pop(h, kind, total)) return p;
    }
  return pool_alloc_slow(kind, cls, count, size, total);
}

// ptr, a slot of active pool number i, goes to the slab, with everything the thread holds of the
// pool once the pool has no unclaimed slots left; else onto the thread's list, which goes to the
// slab as a whole when it is full.
__attribute__((noinline)) void pool_free_slow(void *ptr, int i) {
  oru_pool_desc *d = &work_pool[i];
  const uint64_t bs = ld(d->block_size);
  ThreadCache *tc = thread_cache;
  if ((uintptr_t)tc <= uintptr_t{1} || bs < sizeof(char *)) return release(d, 1);
  Held &h = tc->held[i];
  if (ld(d->next_index) >= d->capacity) return give_back(h, d, 1);
  h.size = bs;
  if (h.listed >= kPoolListLimit) {
    release(d, h.listed);
    h.list = nullptr;
    h.listed = 0;
  }
  *static_cast<char **>(ptr) = h.list;
  h.list = static_cast<char *>(ptr);
  ++h.listed;
}

inline void pool_free(void *ptr, int i) {
  ThreadCache *tc = thread_cache;
  const oru_pool_desc *d = &work_pool[i];
  if ((uintptr_t)tc > uintptr_t{1}) {
    Held &h = tc->held[i];
    // A bound entry's size is the pool's block size: 8 or more, and the slot can hold the link.
    if (h.size >= sizeof(char *) && h.listed < kPoolListLimit && ld(d->next_index) < d->capacity) {
      *static_cast<char **>(ptr) = h.list;
      h.list = static_cast<char *>(ptr);
      ++h.listed;
      return;
    }
  }
  pool_free_slow(ptr, i);
}

// The number of the active pool holding ptr, or -1.
inline int active_owner(const void *ptr) {
  const int i = owner_index(ptr);
  return i >= 0 && ld(work_pool[i].base) != nullptr ? i : -1;
}

} // namespace

extern "C" {

void *__fast_lock(void *lock) {
  uint32_t *w = static_cast<uint32_t *>(lock);
  while (__atomic_exchange_n(w, 1u, __ATOMIC_ACQUIRE) != 0)
    while (__atomic_load_n(w, __ATOMIC_RELAXED) != 0) __builtin_ia32_pause();
  return lock;
}

void *__fast_unlock(void *lock) {
  __atomic_exchange_n(static_cast<uint32_t *>(lock), 0u, __ATOMIC_RELEASE);
  return lock;
}

void __i_pool_init(const uint64_t *sizes, int for_calloc) {
  Global g;
  const int kind = for_calloc ? 1 : 0;
  uint64_t *list = kind ? Array_size_calloc : Array_size;
  for (int i = 0; i < kPoolSizes && list[i] != 0; ++i)
    if (list[i] < kDirectSizes) st(size_class[kind][list[i]], uint8_t{0});
  int n = 0;
  while (n < kPoolSizes && sizes[n] != 0) {
    st(list[n], sizes[n]);
    // The first of repeated sizes is the one a scan of the list would find.
    if (sizes[n] < kDirectSizes && size_class[kind][sizes[n]] == 0) st(size_class[kind][sizes[n]], (uint8_t)(n + 1));
    ++n;
  }
  if (n < kPoolSizes) st(list[n], uint64_t{0});
  // Descriptors already serving pools are left alone: rewriting one would cut the pool list and
  // strand its slots. The others are fully rewritten when a pool is created for them anyway.
  for (int i = last_pool_num; i < kPoolSizes; ++i) {
    oru_pool_desc *d = &work_pool[i];
    st(d->base, (char *)nullptr);
    if (i >= n) continue;
    st(d->next, (oru_pool_desc *)nullptr);
    st(d->last_slot, (char *)nullptr);
    st(d->block_size, sizes[i]);
    st(d->capacity, 30000);
    st(d->next_index, 0);
    st(d->freed, 0);
    st(d->zeroed, kind);
  }
}

void *__i_pool_malloc(size_t size) { return pool_alloc(0, 1, size, size); }

void *__i_pool_calloc(size_t count, size_t size) {
  size_t total;
  // A wrapped product must not match a registered size: the C library refuses the request.
  if (__builtin_mul_overflow(count, size, &total)) return calloc(count, size);
  return pool_alloc(1, count, size, total);
}

void __i_pool_free(void *ptr) {
  const int i = active_owner(ptr);
  if (i >= 0)
    pool_free(ptr, i);
  else
    free(ptr);
}

void *__i_pool_realloc(void *ptr, size_t size) {
  const int i = ptr ? active_owner(ptr) : -1;
  if (i < 0) return realloc(ptr, size);
  void *fresh = __i_pool_malloc(size);
  if (!fresh) return nullptr;
  const uint64_t old = ld(work_pool[i].block_size);
  memcpy(fresh, ptr, size < old ? size : old);
  pool_free(ptr, i);
  return fresh;
}

} // extern "C"
