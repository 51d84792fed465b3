// Array reduction combines against the plain loop a compiler would emit inline (-O3), at the
// library's baseline and with -march=native.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "omp/omp_support.h"
#include "reduction_loop.h"

// Times the element-by-element combine of a source array into a destination, for a few operation
// and type pairs. The library call takes the operation and type as run-time codes, while the plain
// loop has its operation fixed at compile time; the loops declared here are that same template
// built in another source file with other options. Each run builds its own arrays, and the
// destination carries over from one iteration to the next.
void oru_red_native_redsumf64(double *, const double *, size_t);
void oru_red_native_redmaxf32(float *, const float *, size_t);
void oru_red_native_redsumi32(int32_t *, const int32_t *, size_t);

namespace {

// Destination values run from -40 to 56 and source values from -30 to 58. The remainder is cast to
// int before the subtraction, since size_t would wrap: index 0 must give -40.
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
  // Counts the bytes of one array only: 1000 doubles are 8000 bytes per iteration, although source
  // and destination are both read.
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

template <class T, int Op> void BM_plain(benchmark::State &state) {
  Arrays<T> a(state.range(0));
  for (auto _ : state) {
    plain_combine<T, Op>(a.d.data(), a.s.data(), a.d.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * sizeof(T));
}

template <class T> void BM_native(benchmark::State &state, void (*loop)(T *, const T *, size_t)) {
  Arrays<T> a(state.range(0));
  for (auto _ : state) {
    loop(a.d.data(), a.s.data(), a.d.size());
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

// Two peers: the plain loop at the library's baseline (peer) and for this machine (native).
#define ORU_REDUCTION_BENCH(family, T, Op, Type)                                                                       \
  void BM_##family##_oru(benchmark::State &s) { BM_ours<T, Op, Type>(s); }                                             \
  void BM_##family##_peer(benchmark::State &s) { BM_plain<T, Op>(s); }                                                 \
  void BM_##family##_native(benchmark::State &s) { BM_native<T>(s, oru_red_native_##family); }                         \
  BENCHMARK(BM_##family##_oru)->Arg(64)->Arg(1000)->Arg(16384);                                                        \
  BENCHMARK(BM_##family##_peer)->Arg(64)->Arg(1000)->Arg(16384);                                                       \
  BENCHMARK(BM_##family##_native)->Arg(64)->Arg(1000)->Arg(16384);

// Op and Type must agree with T: 1 adds, and plain_combine takes a maximum for other codes, so a
// new operation needs its own branch there. The family name also selects the oru_red_native_
// function, which must exist.
ORU_REDUCTION_BENCH(redsumf64, double, 1, 10)
ORU_REDUCTION_BENCH(redmaxf32, float, 4, 9)
ORU_REDUCTION_BENCH(redsumi32, int32_t, 1, 6)

void BM_redsumq_oru(benchmark::State &s) { BM_ours<__float128, 1, 13>(s); }
BENCHMARK(BM_redsumq_oru)->Arg(64)->Arg(1000);
BENCHMARK(BM_redsumq_peer)->Arg(64)->Arg(1000);

} // namespace
