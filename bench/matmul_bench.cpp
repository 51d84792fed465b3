// MATMUL against gfortran's intrinsic (built with -O2 and with -O3 -march=native) and
// single-threaded OpenBLAS gemm, in GFLOP/s. Names: BM_mm<type><case>_<impl>/m/k/n; "oru" is the
// dispatched entry point, "oruA" the generic clone of r8.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <vector>

#include "matmul/matmul.h"

extern "C" {
// Peers, present when the bench was linked with them.
void oru_peer_o2_r8(int, const double *, const double *, double *, int64_t, int64_t, int64_t) __attribute__((weak));
void oru_peer_o2_r4(int, const float *, const float *, float *, int64_t, int64_t, int64_t) __attribute__((weak));
void oru_peer_native_r8(int, const double *, const double *, double *, int64_t, int64_t, int64_t) __attribute__((weak));
void oru_peer_native_r4(int, const float *, const float *, float *, int64_t, int64_t, int64_t) __attribute__((weak));
#ifdef ORU_BENCH_OPENBLAS
#define ORU_BENCH_BLAS
#else
// Without ORU_BENCH_OPENBLAS the BLAS names are weak references: the program still links when no
// library defines them, and their addresses are then null. With it they are ordinary references,
// so a missing library stops the link instead of skipping the benchmarks.
#define ORU_BENCH_BLAS __attribute__((weak))
#endif
void cblas_dgemm(int, int, int, int, int, int, double, const double *, int, const double *, int, double, double *,
                 int) ORU_BENCH_BLAS;
void cblas_sgemm(int, int, int, int, int, int, float, const float *, int, const float *, int, float, float *,
                 int) ORU_BENCH_BLAS;
void openblas_set_num_threads(int) ORU_BENCH_BLAS;
}

namespace {

// Whether an optional peer (a weak reference unless linked for sure) is present.
template <class F> bool linked(F *f) { return f != nullptr; }

using Entry = void (*)(const void *, const void *, void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Maps the element type to its set of callees, so run() is written once. The entry and generic
// arrays are indexed by the case number, in the order nn, tn, nt, tt, which has to stay the same
// as in kCase and in the tests that set ta and tb.
template <class S> struct Peers;
template <> struct Peers<double> {
  static constexpr auto o2 = &oru_peer_o2_r8;
  static constexpr auto native = &oru_peer_native_r8;
  static constexpr auto gemm = &cblas_dgemm;
  static constexpr Entry entry[4] = {_MATMUL_r8_n_n, _MATMUL_r8_t_n, _MATMUL_r8_n_t, _MATMUL_r8_t_t};
  static constexpr Entry generic[4] = {oru_matmul_r8_n_n_A, oru_matmul_r8_t_n_A, oru_matmul_r8_n_t_A,
                                       oru_matmul_r8_t_t_A};
};
template <> struct Peers<float> {
  static constexpr auto o2 = &oru_peer_o2_r4;
  static constexpr auto native = &oru_peer_native_r4;
  static constexpr auto gemm = &cblas_sgemm;
  static constexpr Entry entry[4] = {_MATMUL_r4_n_n, _MATMUL_r4_t_n, _MATMUL_r4_n_t, _MATMUL_r4_t_t};
  // There are no generic clones for r4 here. run() does not test these pointers before calling, so
  // it relies on register_all() leaving kOruGeneric out for float.
  static constexpr Entry generic[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The order must match kImpl, because register_all() casts the index of a name straight to this
// type.
enum Impl { kOru, kOruGeneric, kGfortranO2, kGfortranNative, kOpenblas };

template <class S> void run(benchmark::State &state, int cs, Impl impl) {
  const int64_t m = state.range(0), k = state.range(1), n = state.range(2);
  const bool ta = cs == 1 || cs == 3, tb = cs == 2 || cs == 3;
  // Arrays are column-major, so the leading dimension is the row count of the array as stored,
  // before any transposition. For m, k, n = 37, 121, 41, case nn gives lda 37 and ldb 121, while
  // case tt stores a as 121 by 37 and b as 41 by 121, giving lda 121 and ldb 41.
  const int64_t lda = ta ? k : m, ldb = tb ? n : k;
  std::vector<S> a(size_t(m * k)), b(size_t(k * n)), c(size_t(m * n));
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    // A xorshift generator with a fixed nonzero seed: each run gets the same operands, and the
    // state can never become zero, where it would stay.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The top 53 bits fit a double exactly; scaled by 2^-53 they lie in [0, 1), and the
    // subtraction centres them on zero, giving both signs.
    return S(double(x >> 11) * 0x1p-53 - 0.5);
  };
  for (S &v : a) v = next();
  for (S &v : b) v = next();
  using P = Peers<S>;
  // This has to come before the loop, since calling an absent weak function would jump to a null
  // address.
  if ((impl == kGfortranO2 && !linked(P::o2)) || (impl == kGfortranNative && !linked(P::native)) ||
      (impl == kOpenblas && !linked(P::gemm))) {
    state.SkipWithError("peer not linked");
    return;
  }
  for (auto _ : state) {
    switch (impl) {
    case kOru:
      P::entry[cs](a.data(), b.data(), c.data(), m, k, n, lda, ldb, m);
      break;
    case kOruGeneric:
      P::generic[cs](a.data(), b.data(), c.data(), m, k, n, lda, ldb, m);
      break;
    case kGfortranO2:
      P::o2(cs, a.data(), b.data(), c.data(), m, k, n);
      break;
    case kGfortranNative:
      P::native(cs, a.data(), b.data(), c.data(), m, k, n);
      break;
    case kOpenblas:
      // 102 selects column-major order, and 111 and 112 select a plain or transposed operand. The
      // sizes go in as m, n, k, unlike the m, k, n of the other callees. A beta of zero makes gemm
      // overwrite c rather than add to it.
      P::gemm(102, ta ? 112 : 111, tb ? 112 : 111, int(m), int(n), int(k), S(1), a.data(), int(lda), b.data(), int(ldb),
              S(0), c.data(), int(m));
      break;
    }
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  // Each of the m*n results takes k multiplies and k adds. The counter flag multiplies this
  // per-iteration figure by the iteration count and divides by the time, so a 1000-cube counts 2e9
  // operations per iteration.
  state.counters["FLOPS"] =
      benchmark::Counter(2.0 * double(m) * double(n) * double(k), benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark *b) {
  for (int64_t s : {8, 16, 32, 64, 128, 256, 512, 1000, 2000}) b->Args({s, s, s});
  // m, k, n around the blocked path's threshold, depth split, row and column blocks
  for (auto [m, k, n] : {std::tuple{33, 38, 38},
                         {34, 38, 38},
                         {37, 121, 41},
                         {263, 224, 41},
                         {264, 113, 2005},
                         {300, 112, 300},
                         {300, 113, 300}})
    b->Args({m, k, n});
  b->Unit(benchmark::kMicrosecond);
}

const char *const kCase[4] = {"nn", "tn", "nt", "tt"};
const char *const kImpl[5] = {"oru", "oruA", "gfortran", "gfortranNative", "openblas"};

int register_all() {
  // One thread for the whole run: idle pool threads would otherwise spin beside every benchmark.
  if (linked(&openblas_set_num_threads)) openblas_set_num_threads(1);
  for (int cs = 0; cs < 4; ++cs)
    for (int impl = 0; impl < 5; ++impl) {
      const std::string tail = std::string(kCase[cs]) + "_" + kImpl[impl];
      shapes(benchmark::RegisterBenchmark(("BM_mmr8" + tail).c_str(), run<double>, cs, Impl(impl)));
      // The float table has null generic entries, so only r8 gets the "oruA" rows.
      if (impl != kOruGeneric)
        shapes(benchmark::RegisterBenchmark(("BM_mmr4" + tail).c_str(), run<float>, cs, Impl(impl)));
    }
  return 0;
}
// The initializer exists for its side effect: it registers the benchmarks during static
// initialization, so they are known when the benchmark runner starts.
const int registered = register_all();

} // namespace
