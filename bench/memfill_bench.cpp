// The fill family and the compares against the C library's memset and memcmp, in the same run.
// Sizes vary between calls within each bucket (up to half as much again) and destinations move
// over every offset modulo 64, so neither branch predictors nor constant sizes flatter anyone;
// the buffers of small buckets stay in the first-level cache. Each of ours names in its label the
// C library's variant of the same width, which runs beside it ("libc" is what a program gets).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "libc_variant.h"
#include "mem/fill.h"

namespace {

constexpr size_t kMaxBytes = (size_t)64 << 20;
constexpr unsigned kPlan = 256; // (offset, size) pairs cycled through per bucket

unsigned char *arena(int which) {
  static unsigned char *a[3]; // 0: fills write it; 1, 2: equal, only read
  if (!a[which]) {
    a[which] = (unsigned char *)aligned_alloc(4096, kMaxBytes + 8192);
    memset(a[which], 0x5A, kMaxBytes + 8192);
  }
  return a[which];
}

struct Call {
  uint32_t off, n;
};

void plan(Call (&c)[kPlan], size_t s) {
  const size_t spread = s < 2 ? 1 : s / 2 + 1;
  uint32_t x = 12345;
  for (unsigned i = 0; i < kPlan; ++i) {
    x = x * 1103515245u + 12345u;
    c[i].off = (x >> 8) % 64;
    c[i].n = (uint32_t)(s + ((x >> 16) % spread));
    if (c[i].n > kMaxBytes) c[i].n = (uint32_t)kMaxBytes;
  }
}

bool runnable(uint64_t mask) {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return (__zyrel_cpu_feature_indicator_x[0] & mask) == mask;
}

// method: the method word to run with (the SSE2 fill's two paths), or -1 for the library's own.
void fill_bench(benchmark::State &state, oru_fill_fn fn, uint64_t mask, int method, const char *level) {
  if (!fn || !runnable(mask)) {
    state.SkipWithError("processor lacks the instructions");
    return;
  }
  Call c[kPlan];
  plan(c, (size_t)state.range(0));
  unsigned char *buf = arena(0);
  oru_fill_fn volatile f = fn;
  const int32_t saved = __liboru_mem_ops_method;
  if (method >= 0) __liboru_mem_ops_method = method;
  size_t bytes = 0;
  unsigned i = 0;
  for (auto _ : state) {
    const Call &k = c[i++ % kPlan];
    benchmark::DoNotOptimize(f(buf + k.off, (int)i, k.n));
    bytes += k.n;
  }
  benchmark::ClobberMemory();
  __liboru_mem_ops_method = saved;
  state.SetBytesProcessed((int64_t)bytes);
  if (level) state.SetLabel(level);
}

typedef long (*cmp_fn)(const void *, const void *, size_t);
long libc_memcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }
long fast_memcmp(const void *a, const void *b, size_t n) { return _zyrel_fast_memcmp(a, b, n); }

// Equal regions: every byte is compared, the worst case for all.
void cmp_bench(benchmark::State &state, cmp_fn fn, const char *level) {
  if (!fn) {
    state.SkipWithError("the C library lacks this variant");
    return;
  }
  Call c[kPlan];
  plan(c, (size_t)state.range(0));
  const unsigned char *a = arena(1), *b = arena(2);
  cmp_fn volatile f = fn;
  size_t bytes = 0;
  long acc = 0;
  unsigned i = 0;
  for (auto _ : state) {
    const Call &k = c[i++ % kPlan];
    acc += f(a + k.off, b + (k.off * 7) % 64, k.n);
    bytes += k.n;
  }
  benchmark::DoNotOptimize(acc);
  state.SetBytesProcessed((int64_t)bytes);
  if (level) state.SetLabel(level);
}

void *libc_memset(void *d, int c, size_t n) { return memset(d, c, n); }

constexpr long kSizes[] = {1L,     2L,     4L,     8L,     16L,     24L,      32L,      48L,       64L,
                           96L,    128L,   200L,   256L,   400L,    512L,     1000L,    2048L,     4096L,
                           10000L, 16384L, 40000L, 65536L, 200000L, 1L << 20, 3L << 20, 16L << 20, 42L << 20};

struct FillImpl {
  const char *name;
  oru_fill_fn fn;
  uint64_t mask;
  int method;
  const char *level; // the same-width peer's name, for ours
};
// The selector's AVX2 clone from its row of the dispatch registry; the SSE2 fill as the library and
// as method 2 run it on any processor, and what no selector reaches.
FillImpl clone(const char *name, const char *selector, char letter, const char *level) {
  const oru::dispatch::Row *r = oru::dispatch::find(selector, letter);
  if (r == nullptr) abort();
  return {name, oru::dispatch::routine<oru_fill_fn>(*r), r->mask, -1, level};
}
const FillImpl kFills[] = {
    {"libc", libc_memset, 0, -1, nullptr},
    {"libcavx512", bench::libc_variant<oru_fill_fn>("memset", "__memset_avx512_unaligned_erms"), 0, -1, nullptr},
    {"libcavx2", bench::libc_variant<oru_fill_fn>("memset", "__memset_avx2_unaligned_erms"), 0, -1, nullptr},
    {"libcsse2", bench::libc_variant<oru_fill_fn>("memset", "__memset_sse2_unaligned_erms"), 0, -1, nullptr},
    {"fastmemset", _zyrel_fast_memset, 0, -1, nullptr},
    clone("avxrep", "__zyrel_get_fast_memset_impl", 'V', "libcavx2"),
    {"new", __zyrel_new_memset, 0, -1, "libcsse2"},
    {"newsse2", __zyrel_new_memset, 0, 2, "libcsse2"},
    {"pwz", __zyrel_pwz_avx512_memset, ORU_LEVEL_AVX512, -1, "libcavx512"},
    {"qor", __zyrel_qor_avx512f_memset, ORU_LEVEL_AVX512, -1, "libcavx512"},
    {"qorrfo", __zyrel_qor_avx512f_rfo_memset, ORU_LEVEL_AVX512, -1, "libcavx512"},
    {"vec", _VEC_memset, 0, -1, nullptr},
};

// The C library's memcmp returns int; widened here like the libc row.
int (*const libc_memcmp_sse2)(const void *, const void *, size_t) =
    bench::libc_variant<int (*)(const void *, const void *, size_t)>("memcmp", "__memcmp_sse2");
long libcsse2_memcmp(const void *a, const void *b, size_t n) { return libc_memcmp_sse2(a, b, n); }

struct CmpImpl {
  const char *name;
  cmp_fn fn;
  const char *level;
};
const CmpImpl kCmps[] = {{"libc", libc_memcmp, nullptr},
                         {"libcsse2", libc_memcmp_sse2 ? libcsse2_memcmp : nullptr, nullptr},
                         {"fast", fast_memcmp, "libcsse2"},
                         {"new", __zyrel_new_memcmp, "libcsse2"}};

// Registered size by size, every implementation of a size next to the peer's, so that a drift of
// the machine's load or clock between sizes cannot tilt a ratio.
const bool registered = [] {
  for (long s : kSizes) {
    for (const FillImpl &f : kFills)
      benchmark::RegisterBenchmark((std::string("BM_memset_") + f.name).c_str(), [f](benchmark::State &st) {
        fill_bench(st, f.fn, f.mask, f.method, f.level);
      })->Arg(s);
    for (const CmpImpl &c : kCmps)
      benchmark::RegisterBenchmark((std::string("BM_memcmp_") + c.name).c_str(), [c](benchmark::State &st) {
        cmp_bench(st, c.fn, c.level);
      })->Arg(s);
  }
  return true;
}();

} // namespace
