// A multi-threaded workout of the pool allocator: threads allocate and free registered and
// unregistered sizes in batches, in both kinds, checking every block's contents (calloc blocks
// zero when handed out, every block keeps its owner's pattern until freed, so two live blocks that
// overlap show). Every batch hands a share of its blocks to the next thread, which checks and frees
// them: slots travel between threads' lists. Shared by the test suite and the ThreadSanitizer
// build, so it uses no test framework.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "alloc/imalloc.h"
#include "oru/oru.h"

namespace oru::test {

struct StressSize {
  bool calloc_like;
  size_t count, size; // malloc requests use size only
  bool pooled;
};
inline constexpr StressSize kStressSizes[] = {
    {false, 1, 24, true}, {false, 1, 40, true},  {false, 1, 72, true}, {true, 4, 14, true},
    {true, 2, 16, true},  {false, 1, 33, false}, {true, 3, 11, false},
};
inline constexpr uint64_t kStressMalloc[] = {24, 40, 72, 0};
inline constexpr uint64_t kStressCalloc[] = {56, 32, 0};

// Per registered size: how many pooled requests were made in all.
struct StressResult {
  long failures = 0;
  long pooled_requests[2][128] = {}; // [calloc_like][size]
};

inline StressResult run_pool_stress(int threads, int batches_per_thread, int batch) {
  __i_pool_init(kStressMalloc, 0);
  __i_pool_init(kStressCalloc, 1);
  std::atomic<long> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::array<long, 256>> counts(threads);
  struct Block {
    unsigned char *p;
    size_t bytes;
    unsigned char tag;
  };
  struct Mailbox {
    std::mutex m;
    std::vector<Block> blocks;
  };
  std::vector<Mailbox> mail(threads);
  auto check_and_free = [&](const Block &bl) {
    for (size_t k = 0; k < bl.bytes; ++k)
      if (bl.p[k] != bl.tag) {
        ++failures;
        break;
      }
    __i_pool_free(bl.p);
  };
  auto drain = [&](int t) {
    std::vector<Block> got;
    {
      std::lock_guard<std::mutex> g(mail[t].m);
      got.swap(mail[t].blocks);
    }
    for (const Block &bl : got) check_and_free(bl);
    return !got.empty();
  };
  auto worker = [&](int t) {
    uint64_t rng = 0x9E3779B97F4A7C15ull * (t + 1);
    auto next = [&] {
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      return rng;
    };
    std::vector<Block> live;
    for (int b = 0; b < batches_per_thread; ++b) {
      drain(t);
      for (int i = 0; i < batch; ++i) {
        const StressSize &s = kStressSizes[next() % (sizeof kStressSizes / sizeof kStressSizes[0])];
        const size_t bytes = s.calloc_like ? s.count * s.size : s.size;
        auto *p =
            static_cast<unsigned char *>(s.calloc_like ? __i_pool_calloc(s.count, s.size) : __i_pool_malloc(s.size));
        if (!p) {
          ++failures;
          continue;
        }
        if (s.calloc_like)
          for (size_t k = 0; k < bytes; ++k)
            if (p[k] != 0) {
              ++failures;
              break;
            }
        if (s.pooled) ++counts[t][(s.calloc_like ? 128 : 0) + bytes];
        const unsigned char tag = (unsigned char)(next() | 1);
        memset(p, tag, bytes);
        live.push_back({p, bytes, tag});
      }
      // Free the batch in a shuffled order, checking each block first; an eighth goes to the next
      // thread instead.
      for (size_t i = live.size(); i > 1; --i) std::swap(live[i - 1], live[next() % i]);
      const size_t handed = threads > 1 ? live.size() / 8 : 0;
      {
        std::lock_guard<std::mutex> g(mail[(t + 1) % threads].m);
        mail[(t + 1) % threads].blocks.insert(mail[(t + 1) % threads].blocks.end(), live.begin(),
                                              live.begin() + handed);
      }
      for (size_t i = handed; i < live.size(); ++i) check_and_free(live[i]);
      live.clear();
    }
    // Blocks may still arrive until every thread has made its last batch.
    ++finished;
    while (finished.load() < threads) drain(t);
    drain(t);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
  for (auto &th : pool) th.join();
  StressResult r;
  r.failures = failures.load();
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < 128; ++k) {
      r.pooled_requests[0][k] += counts[t][k];
      r.pooled_requests[1][k] += counts[t][128 + k];
    }
  return r;
}

// After a stress run with everything freed and every thread gone: the pools of each size must have
// been reused (far fewer pools than the requests needed slabs), and every slot claimed by a thread
// must be back in its slab, from the threads' batches and lists too.
inline long check_pool_reuse(const StressResult &r) {
  long bad = 0;
  for (oru_pool_desc *d = __atomic_load_n(&headerP, __ATOMIC_ACQUIRE); d; d = d->next)
    if (d->base && d->freed != d->next_index) {
      fprintf(stderr, "pool of %lu: %d slots claimed, %d back\n", (unsigned long)d->block_size, d->next_index,
              d->freed);
      ++bad;
    }
  for (int kind = 0; kind < 2; ++kind)
    for (int size = 1; size < 128; ++size) {
      const long requests = r.pooled_requests[kind][size];
      if (!requests) continue;
      long pools = 0, capacity = 0;
      for (oru_pool_desc *d = __atomic_load_n(&headerP, __ATOMIC_ACQUIRE); d; d = d->next)
        if (d->block_size == (uint64_t)size && d->zeroed == kind) ++pools, capacity = d->capacity;
      // Sizes with the large capacity may never fill a slab in a short run.
      if (pools == 0 || (requests > capacity && requests <= pools * capacity)) {
        fprintf(stderr, "size %d kind %d: %ld requests, %ld pools of %ld: no reuse shown\n", size, kind, requests,
                pools, capacity);
        ++bad;
      }
    }
  return bad;
}

} // namespace oru::test
