// MATMUL against single-threaded OpenBLAS gemm and gfortran's intrinsic (built with -O2 and with
// -O3 -march=native), in GFLOP/s. Names: BM_mm<type><case>_<impl>/m/k/n; "oru" is the dispatched
// entry point, "oruA" the generic clone of r8.
//
// OpenBLAS reads its processor and cache overrides and its thread count when it is loaded, before
// any code of ours runs. So when OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE is set (which slows it by
// about 40% here) or the thread count is not 1, oru-bench clears the overrides, asks for one thread
// and executes itself again before a single benchmark runs. Nothing else in oru-bench reads them.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <complex>
#include <vector>

#include "matmul/matmul.h"

extern "C" {
// Peers, present when the bench was linked with them.
#define ORU_PEER(tag, code, S)                                                                                         \
  void oru_peer_##tag##_##code(int, const S *, const S *, S *, int64_t, int64_t, int64_t) __attribute__((weak));
ORU_PEER(o2, r8, double)
ORU_PEER(o2, r4, float)
ORU_PEER(o2, c8, std::complex<double>)
ORU_PEER(o2, c4, std::complex<float>)
ORU_PEER(native, r8, double)
ORU_PEER(native, r4, float)
ORU_PEER(native, c8, std::complex<double>)
ORU_PEER(native, c4, std::complex<float>)
#undef ORU_PEER
#ifdef ORU_BENCH_OPENBLAS
#define ORU_BENCH_BLAS
#else
#define ORU_BENCH_BLAS __attribute__((weak))
#endif
void cblas_dgemm(int, int, int, int, int, int, double, const double *, int, const double *, int, double, double *,
                 int) ORU_BENCH_BLAS;
void cblas_sgemm(int, int, int, int, int, int, float, const float *, int, const float *, int, float, float *,
                 int) ORU_BENCH_BLAS;
void cblas_zgemm(int, int, int, int, int, int, const void *, const void *, int, const void *, int, const void *,
                 void *, int) ORU_BENCH_BLAS;
void cblas_cgemm(int, int, int, int, int, int, const void *, const void *, int, const void *, int, const void *,
                 void *, int) ORU_BENCH_BLAS;
void openblas_set_num_threads(int) ORU_BENCH_BLAS;
}

namespace {

// Runs before main, after OpenBLAS has been loaded with whatever the environment said.
__attribute__((constructor)) void openblas_plain_environment(int, char **argv, char **) {
  const char *threads = getenv("OPENBLAS_NUM_THREADS");
  if (getenv("OPENBLAS_CORETYPE") == nullptr && getenv("OPENBLAS_L2_SIZE") == nullptr && threads != nullptr &&
      strcmp(threads, "1") == 0)
    return;
  unsetenv("OPENBLAS_CORETYPE");
  unsetenv("OPENBLAS_L2_SIZE");
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", argv);
  // Could not execute again: run on, with the overrides in force.
}

// Whether an optional peer (a weak reference unless linked for sure) is present.
template <class F> bool linked(F *f) { return f != nullptr; }

using Entry = void (*)(const void *, const void *, void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

template <class S> struct Peers;
#define ORU_BENCH_PEERS(code, S, gemm_fn)                                                                              \
  template <> struct Peers<S> {                                                                                        \
    static constexpr auto o2 = &oru_peer_o2_##code;                                                                    \
    static constexpr auto native = &oru_peer_native_##code;                                                            \
    static constexpr auto gemm = &gemm_fn;                                                                             \
    static constexpr Entry entry[4] = {_MATMUL_##code##_n_n, _MATMUL_##code##_t_n, _MATMUL_##code##_n_t,               \
                                       _MATMUL_##code##_t_t};                                                          \
    static constexpr Entry generic[4] = {oru_matmul_##code##_n_n_A, oru_matmul_##code##_t_n_A,                         \
                                         oru_matmul_##code##_n_t_A, oru_matmul_##code##_t_t_A};                        \
  };
ORU_BENCH_PEERS(r8, double, cblas_dgemm)
ORU_BENCH_PEERS(r4, float, cblas_sgemm)
ORU_BENCH_PEERS(c8, std::complex<double>, cblas_zgemm)
ORU_BENCH_PEERS(c4, std::complex<float>, cblas_cgemm)
#undef ORU_BENCH_PEERS

template <class S> constexpr bool is_complex = false;
template <class R> constexpr bool is_complex<std::complex<R>> = true;

// The order must match kImpl, because register_all() casts the index of a name straight to this
// type.
enum Impl { kOru, kOruGeneric, kGfortranO2, kGfortranNative, kOpenblas };

template <class S> void run(benchmark::State &state, int cs, Impl impl) {
  const int64_t m = state.range(0), k = state.range(1), n = state.range(2);
  const bool ta = cs == 1 || cs == 3, tb = cs == 2 || cs == 3;
  const int64_t lda = ta ? k : m, ldb = tb ? n : k;
  std::vector<S> a(size_t(m * k)), b(size_t(k * n)), c(size_t(m * n));
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return double(x >> 11) * 0x1p-53 - 0.5;
  };
  auto value = [&] {
    if constexpr (is_complex<S>) {
      const double re = next();
      return S(typename S::value_type(re), typename S::value_type(next()));
    } else {
      return S(next());
    }
  };
  for (S &v : a) v = value();
  for (S &v : b) v = value();
  using P = Peers<S>;
  if ((impl == kGfortranO2 && !linked(P::o2)) || (impl == kGfortranNative && !linked(P::native)) ||
      (impl == kOpenblas && !linked(P::gemm))) {
    state.SkipWithError("peer not linked");
    return;
  }
  const S one(1), zero(0);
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
      if constexpr (is_complex<S>)
        P::gemm(102, ta ? 112 : 111, tb ? 112 : 111, int(m), int(n), int(k), &one, a.data(), int(lda), b.data(),
                int(ldb), &zero, c.data(), int(m));
      else
        P::gemm(102, ta ? 112 : 111, tb ? 112 : 111, int(m), int(n), int(k), one, a.data(), int(lda), b.data(),
                int(ldb), zero, c.data(), int(m));
      break;
    }
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  // A complex multiply-add is four real multiplies and four real additions.
  const double flops_per_mac = is_complex<S> ? 8.0 : 2.0;
  state.counters["FLOPS"] = benchmark::Counter(flops_per_mac * double(m) * double(n) * double(k),
                                               benchmark::Counter::kIsIterationInvariantRate);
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
  // Real time: with ORU_MATMUL_THREADS the work is not all on the timing thread.
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

const char *const kCase[4] = {"nn", "tn", "nt", "tt"};
const char *const kImpl[5] = {"oru", "oruA", "gfortran", "gfortranNative", "openblas"};

template <class S> void register_type(const char *code) {
  for (int cs = 0; cs < 4; ++cs)
    for (int impl = 0; impl < 5; ++impl) {
      // The generic clone is what the entry point runs for every type but r8.
      if (impl == kOruGeneric && strcmp(code, "r8") != 0) continue;
      const std::string name = std::string("BM_mm") + code + kCase[cs] + "_" + kImpl[impl];
      shapes(benchmark::RegisterBenchmark(name.c_str(), run<S>, cs, Impl(impl)));
    }
}

int register_all() {
  // One thread for the whole run: idle pool threads would otherwise spin beside every benchmark.
  if (linked(&openblas_set_num_threads)) openblas_set_num_threads(1);
  register_type<double>("r8");
  register_type<float>("r4");
  register_type<std::complex<double>>("c8");
  register_type<std::complex<float>>("c4");
  return 0;
}
const int registered = register_all();

} // namespace
