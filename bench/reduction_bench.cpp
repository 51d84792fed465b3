// Array reduction combines against the plain loop a compiler would emit inline (-O3), built for
// this machine (the peer, "peer") and for the baseline ("sse2": bench/ratios.py run.json sse2).
#include <benchmark/benchmark.h>
#include <string.h>

#include <complex>
#include <vector>

#include "omp/omp_support.h"
#include "reduction_plain.h"

namespace {

template <class T> struct Arrays {
  std::vector<T> d, s;
  explicit Arrays(size_t n) : d(n), s(n) {
    for (size_t i = 0; i < n; ++i) {
      d[i] = T(int(i % 97) - 40);
      s[i] = T(int(i % 89) - 30);
    }
  }
};

template <class T, int Op, int Type> void BM_ours(benchmark::State &state) {
  Arrays<T> a(state.range(0));
  for (auto _ : state) {
    __zyrel_simd_reduction_final_array(a.d.data(), a.s.data(), a.d.size(), 1, 0, Op, Type);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

// The same loop built at the baseline (SSE2) and for this machine.
template <class T, int Op> void BM_plain(benchmark::State &state, void (*native)(T *, const T *, size_t)) {
  if (native && !reduction_native_runs()) return state.SkipWithError("built for another processor");
  Arrays<T> a(state.range(0));
  for (auto _ : state) {
    if (native)
      native(a.d.data(), a.s.data(), a.d.size());
    else
      plain_loop<T, Op>(a.d.data(), a.s.data(), a.d.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

__float128 qsum(__float128 d, __float128 s) { return d + s; }
void BM_redsumq_peer(benchmark::State &state) {
  Arrays<__float128> a(state.range(0));
  for (auto _ : state) {
    for (size_t j = 0; j < a.d.size(); ++j) a.d[j] = qsum(a.d[j], a.s[j]);
    benchmark::ClobberMemory();
  }
}

// Per family: ours, the plain loop for this machine (the peer) and the plain SSE2 loop.
#define ORU_REDUCTION_BENCH(family, T, Op, Type)                                                                       \
  void BM_##family##_oru(benchmark::State &s) { BM_ours<T, Op, Type>(s); }                                             \
  void BM_##family##_peer(benchmark::State &s) { BM_plain<T, Op>(s, reduction_native_##family); }                      \
  void BM_##family##_sse2(benchmark::State &s) { BM_plain<T, Op>(s, nullptr); }                                        \
  BENCHMARK(BM_##family##_oru)->Apply(sizes);                                                                          \
  BENCHMARK(BM_##family##_peer)->Apply(sizes);                                                                         \
  BENCHMARK(BM_##family##_sse2)->Apply(sizes);

void sizes(benchmark::internal::Benchmark *b) {
  for (int n : {100, 1000, 10000, 100000, 1000000}) b->Arg(n);
}
ORU_REDUCTION_FAMILIES(ORU_REDUCTION_BENCH)

void BM_redsumq_oru(benchmark::State &s) { BM_ours<__float128, 1, 13>(s); }
BENCHMARK(BM_redsumq_oru)->Arg(64)->Arg(1000);
BENCHMARK(BM_redsumq_peer)->Arg(64)->Arg(1000);

} // namespace
