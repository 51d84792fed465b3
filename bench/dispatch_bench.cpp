// The cost of a dispatched call against a direct call of the variant it picks.
#include <benchmark/benchmark.h>

#include "cpu/cpu_features.h"

extern "C" {
long oru_bench_dispatch(long);
long bench_clone_A(long) __asm__("oru_bench_dispatch.A");
}

namespace {

void BM_dispatch_direct(benchmark::State &state) {
  long (*volatile fn)(long) = bench_clone_A; // an indirect call, as through a function pointer
  long x = 0;
  for (auto _ : state) x = fn(x);
  benchmark::DoNotOptimize(x);
}

void BM_dispatch_dispatched(benchmark::State &state) {
  __zyrel_cpu_features_init_x();
  long (*volatile fn)(long) = oru_bench_dispatch;
  long x = 0;
  for (auto _ : state) x = fn(x);
  benchmark::DoNotOptimize(x);
}

BENCHMARK(BM_dispatch_direct);
BENCHMARK(BM_dispatch_dispatched);

} // namespace
