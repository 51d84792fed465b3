// The copy and move families against the C library's memcpy and memmove, in the same run.
// Sizes vary between calls within each bucket (up to half as much again) and, in the misaligned
// families, source and destination move independently over every offset modulo 64; small
// buckets stay in the first-level cache. Families: memcpy (both regions 64-aligned), memcpyu
// (misaligned), memmove / memmoveu (distinct regions), memmoveo (overlapping by a few dozen bytes,
// alternately up and down), memcpyc (cold: every call on memory the last-level cache no longer
// holds, from 1 MiB on, where the large copies stream). Each of ours names in its label the C
// library's variant of the same width, which runs beside it ("libc" is what a program gets).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "libc_variant.h"
#include "mem/fast_mem_ops.h"

namespace {

// Fits the largest call exactly: the 64 MiB bucket may grow by half, to 96 MiB. Raising the top
// size in sizes() means raising this too.
constexpr size_t kMaxBytes = (size_t)96 << 20;
constexpr unsigned kPlan = 256;

// Allocates on first use and keeps the block for the life of the process. The memset touches each
// page, so page faults on first access do not land in the timed loop. The extra 8192 bytes leave
// one page before and one after the area that copy_bench() uses, for offsets and displacements.
unsigned char *arena(int which) {
  static unsigned char *a[2];
  if (!a[which]) {
    a[which] = (unsigned char *)aligned_alloc(4096, kMaxBytes + 8192);
    memset(a[which], 0x5A + which, kMaxBytes + 8192);
  }
  return a[which];
}

// One precomputed call: offsets of source and destination, length, and the signed distance from
// source to destination, which only the overlapping layout reads.
struct Call {
  uint32_t soff, doff, n;
  int32_t disp;
};

void plan(Call (&c)[kPlan], size_t s, bool misaligned) {
  // The remainder below is at most s / 2, so a bucket of 100 yields lengths 100 to 150, and a
  // bucket of 1 always yields 1.
  const size_t spread = s < 2 ? 1 : s / 2 + 1;
  // The fixed seed gives each implementation the same sequence of calls for a given size and
  // alignment setting, which keeps their times comparable.
  uint32_t x = 12345;
  for (unsigned i = 0; i < kPlan; ++i) {
    x = x * 1103515245u + 12345u;
    c[i].soff = misaligned ? (x >> 8) % 64 : 0;
    c[i].doff = misaligned ? (x >> 14) % 64 : 0;
    c[i].n = (uint32_t)(s + ((x >> 16) % spread));
    // The distance is 8 to 63 bytes, negative for even i and positive for odd i. Regions really
    // overlap only when n is larger than the distance, so the smallest buckets have disjoint ones.
    c[i].disp = (int32_t)(8 + (x >> 20) % 56) * (i & 1 ? 1 : -1);
  }
}

// Fills the feature word if it is still zero, then requires all bits of mask. A mask of 0 passes
// on every processor unless avx512 adds its own test.
bool runnable(uint64_t mask, bool avx512) {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return (__zyrel_cpu_feature_indicator_x[0] & mask) == mask && (!avx512 || __builtin_cpu_supports("avx512f"));
}

enum Layout { aligned, misaligned, overlapping, cold };

void copy_bench(benchmark::State &state, oru_copy_fn fn, uint64_t mask, bool avx512, Layout layout, int method,
                const char *level) {
  if (!fn || !runnable(mask, avx512)) {
    state.SkipWithError("processor lacks the instructions");
    return;
  }
  const int32_t saved = __liboru_mem_ops_method;
  if (method >= 0) __liboru_mem_ops_method = method;
  Call c[kPlan];
  plan(c, (size_t)state.range(0), layout != aligned);
  unsigned char *src = arena(0) + 4096, *dst = arena(1) + 4096;
  oru_copy_fn volatile f = fn;
  size_t bytes = 0;
  unsigned i = 0;
  if (layout == cold) {
    // Consecutive calls take consecutive slices of both arenas, so a slice comes back only after
    // the others have pushed it out of every cache.
    const size_t n = (size_t)state.range(0), slices = (kMaxBytes - 4096) / n;
    for (auto _ : state) {
      const size_t at = (i++ % slices) * n;
      benchmark::DoNotOptimize(f(dst + at, src + at, n));
      bytes += n;
    }
  } else {
    for (auto _ : state) {
      const Call &k = c[i++ % kPlan];
      if (layout == overlapping)
        benchmark::DoNotOptimize(f(src + k.soff + k.disp, src + k.soff, k.n));
      else
        benchmark::DoNotOptimize(f(dst + k.doff, src + k.soff, k.n));
      bytes += k.n;
    }
  }
  benchmark::ClobberMemory();
  state.SetBytesProcessed((int64_t)bytes);
  if (level) state.SetLabel(level);
  __liboru_mem_ops_method = saved;
}

void *libc_memcpy(void *d, const void *s, size_t n) { return memcpy(d, s, n); }
void *libc_memmove(void *d, const void *s, size_t n) { return memmove(d, s, n); }

struct Impl {
  const char *name;
  oru_copy_fn fn;
  uint64_t mask;
  bool avx512;
  int method;
  const char *level; // the same-width peer's name, for ours
};
oru_copy_fn libc(const char *func, const char *variant) { return bench::libc_variant<oru_copy_fn>(func, variant); }
// A selector clone's routine and mask, from its row of the dispatch registry.
Impl clone(const char *name, const char *selector, char letter, int method, const char *level) {
  const oru::dispatch::Row *r = oru::dispatch::find(selector, letter);
  if (r == nullptr) abort();
  return {name, oru::dispatch::routine<oru_copy_fn>(*r), r->mask, false, method, level};
}
constexpr const char *kCopySelector = "__zyrel_get_fast_memcpy_impl", *kMoveSelector = "__zyrel_get_fast_memmove_impl";

// Ours: the selectors' clones, and what no selector reaches (the SSE2 routines under method 0 on
// any processor, the SSE2 move, the AVX-512 copies).
const Impl kCopies[] = {
    {"libc", libc_memcpy, 0, false, -1, nullptr},
    {"libcavx512", libc("memcpy", "__memcpy_avx512_unaligned_erms"), 0, false, -1, nullptr},
    {"libcavx2", libc("memcpy", "__memcpy_avx_unaligned_erms"), 0, false, -1, nullptr},
    {"libcssse3", libc("memcpy", "__memcpy_ssse3"), 0, false, -1, nullptr},
    {"libcsse2", libc("memcpy", "__memcpy_sse2_unaligned_erms"), 0, false, -1, nullptr},
    {"fast", _zyrel_fast_memcpy, 0, false, -1, nullptr},
    clone("avxrep", kCopySelector, 'V', -1, "libcavx2"),
    clone("ssse3rep", kCopySelector, 'P', -1, "libcssse3"),
    clone("ssse3", kCopySelector, 'M', -1, "libcssse3"),
    clone("newsse2", kCopySelector, 'J', 2, "libcsse2"),
    {"newgpr", __zyrel_new_memcpy, 0, false, 0, "libcsse2"},
    {"pwzavx512", __zyrel_pwz_avx512_memcpy, 0, true, -1, "libcavx512"},
    {"qoravx512", __zyrel_qor_avx512f_memcpy, 0, true, -1, "libcavx512"},
    {"qoravx512rfo", __zyrel_qor_avx512f_rfo_memcpy, 0, true, -1, "libcavx512"},
};
const Impl kMoves[] = {
    {"libc", libc_memmove, 0, false, -1, nullptr},
    {"libcavx2", libc("memmove", "__memmove_avx_unaligned_erms"), 0, false, -1, nullptr},
    {"libcssse3", libc("memmove", "__memmove_ssse3"), 0, false, -1, nullptr},
    {"libcsse2", libc("memmove", "__memmove_sse2_unaligned_erms"), 0, false, -1, nullptr},
    {"fast", _zyrel_fast_memmove, 0, false, -1, nullptr},
    clone("avx", kMoveSelector, 'V', -1, "libcavx2"),
    clone("ssse3rep", kMoveSelector, 'P', -1, "libcssse3"),
    clone("ssse3", kMoveSelector, 'M', -1, "libcssse3"),
    {"newsse2", __zyrel_new_memmove, ORU_LEVEL_SSE2, false, 2, "libcsse2"},
    {"newgpr", __zyrel_new_memmove, 0, false, 0, "libcsse2"},
};

void sizes(benchmark::internal::Benchmark *b, Layout layout) {
  if (layout == cold) {
    for (int64_t s : {1 << 20, 4 << 20, 16 << 20, 64 << 20}) b->Arg(s);
    return;
  }
  const size_t top = layout == overlapping ? (4 << 20) : (64 << 20);
  for (size_t s :
       {1, 7, 16, 33, 100, 250, 600, 2048, 8192, 32768, 65536, 131072, 262144, 1 << 20, 4 << 20, 16 << 20, 64 << 20})
    if (s <= top) b->Arg((int64_t)s);
}

int register_all() {
  struct Family {
    const char *name;
    const Impl *impls;
    size_t count;
    Layout layout;
  } fams[] = {{"memcpy", kCopies, sizeof kCopies / sizeof *kCopies, aligned},
              {"memcpyu", kCopies, sizeof kCopies / sizeof *kCopies, misaligned},
              {"memmove", kMoves, sizeof kMoves / sizeof *kMoves, aligned},
              {"memmoveu", kMoves, sizeof kMoves / sizeof *kMoves, misaligned},
              {"memmoveo", kMoves, sizeof kMoves / sizeof *kMoves, overlapping},
              {"memcpyc", kCopies, sizeof kCopies / sizeof *kCopies, cold}};
  for (const Family &f : fams)
    for (size_t i = 0; i < f.count; ++i) {
      const Impl im = f.impls[i];
      const Layout lay = f.layout;
      auto *b = benchmark::RegisterBenchmark(
          (std::string("BM_") + f.name + "_" + im.name).c_str(),
          [im, lay](benchmark::State &st) { copy_bench(st, im.fn, im.mask, im.avx512, lay, im.method, im.level); });
      sizes(b, lay);
    }
  return 0;
}
const int registered = register_all();

} // namespace
