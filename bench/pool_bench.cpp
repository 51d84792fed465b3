// The pool allocator against the C library's malloc/free for registered sizes: batches of blocks
// allocated, touched and freed, on one thread and on eight.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <mutex>

#include "oru/oru.h"

namespace {

constexpr int kBatch = 256;

void register_sizes() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const uint64_t sizes[] = {16, 24, 40, 48, 64, 96, 128, 0};
    __i_pool_init(sizes, 0);
  });
}

template <void *(*Alloc)(size_t), void (*Free)(void *)> void batch(benchmark::State &state) {
  register_sizes();
  // Vary the size between batches among registered neighbours so nothing is constant-folded.
  const size_t size = (size_t)state.range(0);
  void *blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = Alloc(size);
      static_cast<char *>(blocks[i])[0] = (char)i;
    }
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_pool_ours(benchmark::State &state) { batch<__i_pool_malloc, __i_pool_free>(state); }
void BM_pool_libc(benchmark::State &state) { batch<malloc, free>(state); }

#define POOL_SIZES ->Arg(24)->Arg(40)->Arg(64)->Arg(128)
BENCHMARK(BM_pool_ours) POOL_SIZES->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_pool_libc) POOL_SIZES->Threads(1)->Threads(8)->UseRealTime();

} // namespace
