// Small-block pools for a few registered sizes that programs allocate in huge numbers. A request
// of a registered size is carved from a large slab with one spin lock and one atomic add; every
// other request goes to the C library. Slabs are never returned to the system.
//
// Locking: the global lock guards headerP, last_pool_num, the registration tables, creating
// descriptors and the active/retired transition; a slot is claimed by one compare-and-swap on the
// pool's next index (the check against capacity and the claim in one step). Fields read outside
// the lock are read atomically.
#include "alloc/imalloc.h"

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

bool registered(const uint64_t *list, uint64_t size) {
  for (int i = 0; i < kPoolSizes; ++i) {
    const uint64_t s = ld(list[i]);
    if (s == 0) return false;
    if (s == size) return true;
  }
  return false;
}

// Claims the next slot of an active pool, or returns null when it has none left. The room check
// and the claim must be one step: a compare-and-swap on next index makes them so with one atomic
// operation, where the pool's spin lock around a fetch-and-add would take three.
char *claim(oru_pool_desc *d) {
  int32_t i = ld(d->next_index);
  do {
    if (i >= d->capacity) return nullptr;
  } while (!__atomic_compare_exchange_n(&d->next_index, &i, i + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  return ld(d->base) + (uint64_t)i * ld(d->block_size);
}

// Brings a retired pool back from its first slot; returns null when another thread did first.
char *reactivate(oru_pool_desc *d, int zeroed) {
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
  st(d->next_index, 1);
  return base;
}

enum class Kind { malloc_like, calloc_like };

// The C library's answer for a request no pool serves.
void *fallback(Kind kind, size_t count, size_t size) {
  return kind == Kind::calloc_like ? calloc(count, size) : malloc(size);
}

// Under the global lock: a new pool for total whose first slot is handed out, or null when no
// descriptor or no slab is left (the descriptor then stays unused). retry is set when another
// thread linked a pool since head was read.
char *create_pool(oru_pool_desc *head, uint64_t total, int zeroed, bool &retry) {
  Global g;
  if (ld(headerP) != head) {
    retry = true;
    return nullptr;
  }
  if (last_pool_num >= kPoolSizes) return nullptr;
  const int32_t cap = capacity_for(total);
  size_t bytes;
  if (__builtin_mul_overflow((size_t)cap, (size_t)total, &bytes)) return nullptr;
  char *slab = static_cast<char *>(zeroed ? calloc(1, bytes) : malloc(bytes));
  if (!slab) return nullptr;
  oru_pool_desc *d = &work_pool[last_pool_num];
  st(d->capacity, cap);
  st(d->next_index, 1);
  st(d->block_size, total);
  st(d->saved_base, slab);
  st(d->last_slot, slab + (uint64_t)(cap - 1) * total);
  st(d->freed, 0);
  st(d->zeroed, zeroed);
  st(d->lock, 0u);
  st(d->next, head);
  st(d->base, slab);
  st(headerP, d);
  st(last_pool_num, last_pool_num + 1);
  return slab;
}

void *pool_alloc(Kind kind, size_t count, size_t size, uint64_t total) {
  const uint64_t *list = kind == Kind::calloc_like ? Array_size_calloc : Array_size;
  const int zeroed = kind == Kind::calloc_like;
  if (!registered(list, total)) return fallback(kind, count, size);
  for (;;) {
    oru_pool_desc *const head = ld(headerP);
    for (oru_pool_desc *d = head; d; d = ld(d->next)) {
      if (ld(d->block_size) != total || ld(d->zeroed) != zeroed) continue;
      if (ld(d->base) == nullptr)
        if (char *p = reactivate(d, zeroed)) return p;
      if (char *p = claim(d)) return p;
    }
    // No pool had room: create one, unless the list changed meanwhile (then look again). The C
    // library's answer is asked for with the lock released: once the descriptors are used up this
    // is every such request, and other threads must not spin through its malloc.
    bool retry = false;
    if (char *p = create_pool(head, total, zeroed, retry)) return p;
    if (!retry) return fallback(kind, count, size);
  }
}

// The active pool whose slab holds ptr, or null.
oru_pool_desc *owner(const void *ptr) {
  const char *p = static_cast<const char *>(ptr);
  for (oru_pool_desc *d = ld(headerP); d; d = ld(d->next)) {
    const char *base = ld(d->base);
    if (base && base <= p && p <= ld(d->last_slot)) return d;
  }
  return nullptr;
}

// A slot goes back; the last one of a fully handed-out slab retires the pool.
void release(oru_pool_desc *d) {
  if (__atomic_add_fetch(&d->freed, 1, __ATOMIC_ACQ_REL) != d->capacity) return;
  Global g;
  if (char *base = ld(d->base)) {
    st(d->saved_base, base);
    st(d->base, (char *)nullptr);
  }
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
  uint64_t *list = for_calloc ? Array_size_calloc : Array_size;
  int n = 0;
  while (n < kPoolSizes && sizes[n] != 0) {
    st(list[n], sizes[n]);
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
    st(d->zeroed, for_calloc ? 1 : 0);
  }
}

void *__i_pool_malloc(size_t size) { return pool_alloc(Kind::malloc_like, 1, size, size); }

void *__i_pool_calloc(size_t count, size_t size) {
  size_t total;
  // A wrapped product must not match a registered size: the C library refuses the request.
  if (__builtin_mul_overflow(count, size, &total)) return calloc(count, size);
  return pool_alloc(Kind::calloc_like, count, size, total);
}

void __i_pool_free(void *ptr) {
  if (oru_pool_desc *d = ptr ? owner(ptr) : nullptr) release(d);
  else free(ptr);
}

void *__i_pool_realloc(void *ptr, size_t size) {
  if (!ptr || !ld(headerP)) return realloc(ptr, size);
  oru_pool_desc *d = owner(ptr);
  if (!d) return realloc(ptr, size);
  void *fresh = __i_pool_malloc(size);
  if (!fresh) return nullptr;
  const uint64_t old = ld(d->block_size);
  memcpy(fresh, ptr, size < old ? size : old);
  release(d);
  return fresh;
}

} // extern "C"
