// The pool allocator against the C library's malloc/free and against a second allocator loaded
// with dlopen (so it does not replace malloc in this process), for registered sizes 16 to 1024 B,
// on 1, 4 and 16 threads:
//   BM_poolbatch_*  256 blocks allocated and touched, then freed in the same order;
//   BM_poolpair_*   one block allocated, touched and freed at a time.
// Times are per alloc+free pair. Every allocator is called through a function pointer, as a
// program calls a shared object. BM_mmalign_* is _mm_malloc/_mm_free against posix_memalign/free.
// Ratios: bench/ratios.py run.json libc, and bench/ratios.py run.json mimalloc.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>

#include "oru/oru.h"

namespace {

// Times alloc and free pairs on interchangeable allocators. Each getter returns a table of two
// function pointers; the templates batch and pair take the getter as a template argument and run
// the same loop whichever table it returns. Batch holds 256 blocks live at once, pair only one.
// The static tables are shared by the benchmark threads, while each block is freed by the thread
// that allocated it.
constexpr int kBatch = 256;

struct Allocator {
  void *(*alloc)(size_t);
  void (*release)(void *);
};

const Allocator *ours() {
  // The benchmark function runs on up to 16 threads at once and each calls this getter, so one
  // thread sets up the pool and the others wait here until that is done.
  static std::once_flag once;
  static Allocator a{__i_pool_malloc, __i_pool_free};
  std::call_once(once, [] {
    // The sizes in POOL_ARGS all appear here; a size added there must be added here too, or it is
    // no longer a registered size.
    static const uint64_t sizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256, 512, 1024, 0};
    __i_pool_init(sizes, 0);
  });
  return &a;
}

const Allocator *libc() {
  static Allocator a{malloc, free};
  return &a;
}

const Allocator *second() {
  static std::once_flag once;
  static Allocator a{};
  std::call_once(once, [] {
    // The handle stays open because later runs still call through the two pointers. A failed load
    // is not retried: the pointers stay null and the getter returns null, which makes the
    // benchmark skip.
    void *h = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    a.alloc = reinterpret_cast<void *(*)(size_t)>(dlsym(h, "mi_malloc"));
    a.release = reinterpret_cast<void (*)(void *)>(dlsym(h, "mi_free"));
  });
  return a.alloc && a.release ? &a : nullptr;
}

template <const Allocator *(*Get)()> void batch(benchmark::State &state) {
  const Allocator *a = Get();
  if (!a) return state.SkipWithError("allocator not available (libmimalloc2.0)");
  const size_t size = (size_t)state.range(0);
  void *blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = a->alloc(size);
      static_cast<char *>(blocks[i])[0] = (char)i;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) a->release(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Rate gives pairs per second and invert turns that into seconds per pair: on one thread, 1000
  // iterations make 256000 pairs, and in 5.12 ms that is 2e-8, or 20 ns.
  state.counters["ns_per_pair"] = benchmark::Counter((double)state.iterations() * kBatch,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <const Allocator *(*Get)()> void pair(benchmark::State &state) {
  const Allocator *a = Get();
  if (!a) return state.SkipWithError("allocator not available (libmimalloc2.0)");
  const size_t size = (size_t)state.range(0);
  for (auto _ : state) {
    // Repeating 256 times gives an iteration as many pairs as in batch, so the same counter
    // formula serves both.
    for (int i = 0; i < kBatch; ++i) {
      void *p = a->alloc(size);
      static_cast<char *>(p)[0] = (char)i;
      benchmark::DoNotOptimize(p);
      a->release(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["ns_per_pair"] = benchmark::Counter((double)state.iterations() * kBatch,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_poolbatch_ours(benchmark::State &s) { batch<ours>(s); }
void BM_poolbatch_libc(benchmark::State &s) { batch<libc>(s); }
void BM_poolbatch_mimalloc(benchmark::State &s) { batch<second>(s); }
void BM_poolpair_ours(benchmark::State &s) { pair<ours>(s); }
void BM_poolpair_libc(benchmark::State &s) { pair<libc>(s); }
void BM_poolpair_mimalloc(benchmark::State &s) { pair<second>(s); }

// Seven sizes by three thread counts make 21 runs per benchmark, with rates taken from wall time
// rather than CPU time.
#define POOL_ARGS                                                                                                      \
  ->Arg(16)                                                                                                            \
      ->Arg(24)                                                                                                        \
      ->Arg(40)                                                                                                        \
      ->Arg(64)                                                                                                        \
      ->Arg(128)                                                                                                       \
      ->Arg(256)                                                                                                       \
      ->Arg(1024)                                                                                                      \
      ->Threads(1)                                                                                                     \
      ->Threads(4)                                                                                                     \
      ->Threads(16)                                                                                                    \
      ->UseRealTime()
BENCHMARK(BM_poolbatch_ours) POOL_ARGS;
BENCHMARK(BM_poolbatch_libc) POOL_ARGS;
BENCHMARK(BM_poolbatch_mimalloc) POOL_ARGS;
BENCHMARK(BM_poolpair_ours) POOL_ARGS;
BENCHMARK(BM_poolpair_libc) POOL_ARGS;
BENCHMARK(BM_poolpair_mimalloc) POOL_ARGS;

void *mm_alloc(size_t n) { return _mm_malloc(n, 16); }
void *posix_alloc(size_t n) {
  void *p = nullptr;
  // posix_memalign reports failure by its return value, so it is turned into null to match the
  // alloc signature. Its alignment must be a power of two and a multiple of the pointer size,
  // which 16 is.
  return posix_memalign(&p, 16, n) == 0 ? p : nullptr;
}
const Allocator *mm() {
  static Allocator a{mm_alloc, _mm_free};
  return &a;
}
const Allocator *posix() {
  static Allocator a{posix_alloc, free};
  return &a;
}
void BM_mmalign_ours(benchmark::State &s) { pair<mm>(s); }
void BM_mmalign_libc(benchmark::State &s) { pair<posix>(s); }
BENCHMARK(BM_mmalign_ours)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_mmalign_libc)->Arg(64)->Arg(1024)->UseRealTime();

} // namespace
