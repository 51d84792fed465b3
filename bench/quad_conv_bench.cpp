// Binary128 conversions and comparisons and 128-bit integer conversions, each against the routine
// libgcc provides for the same operation (the ones g++ calls for __float128 and __int128
// conversions), on the same 1024 varied operands, cycled through per iteration.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <random>

extern "C" {
// liboru
void __dtoq(void *, double);
double __qtod(const void *);
int64_t __qtoj(const void *, int);
void __jtoq(void *, int64_t);
void __mtoq(void *, uint64_t, uint64_t);
int __eqq(const void *, const void *);
int __ltq(const void *, const void *);
double __mtod(uint64_t, uint64_t);
__int128 __dtom(double);
// libgcc
__float128 __extenddftf2(double);
double __trunctfdf2(__float128);
long __fixtfdi(__float128);
__float128 __floatditf(long);
__int128 __fixtfti(__float128);
__float128 __floattitf(__int128);
int __eqtf2(__float128, __float128);
int __lttf2(__float128, __float128);
double __floattidf(__int128);
__int128 __fixdfti(double);
}

namespace {

constexpr int kN = 1024; // a power of two so the index wraps with a mask

struct Data {
  alignas(16) __float128 q[kN], q2[kN], qint[kN];
  double d[kN];
  int64_t j[kN];
  __int128 m[kN];
  Data() {
    std::mt19937_64 rng(42);
    for (int i = 0; i < kN; ++i) {
      // Varied magnitudes and signs, all finite; qint stays within int64 for the integer targets.
      const double frac = double(rng() >> 11) * 0x1p-53 + 0.5;
      d[i] = (rng() & 1 ? -1 : 1) * __builtin_ldexp(frac, int(rng() % 200) - 100);
      q[i] = __float128(d[i]) * (1 + __float128(rng() >> 11) * 0x1p-110Q);
      q2[i] = (i % 3 == 0) ? q[i] : q[(i * 7 + 1) % kN];
      qint[i] = __float128(int64_t(rng()) >> (rng() % 60)) + 0.25Q;
      j[i] = int64_t(rng()) >> (rng() % 63);
      m[i] = (__int128)((unsigned __int128)rng() << 64 | rng()) >> (rng() % 127);
    }
  }
};
const Data &data() {
  static Data *d = new Data;
  return *d;
}

#define PAIR(fam, ours, peer)                                                                        \
  void BM_##fam##_oru(benchmark::State &state) {                                                     \
    const Data &D = data();                                                                          \
    unsigned i = 0;                                                                                  \
    for (auto _ : state) {                                                                           \
      ours;                                                                                          \
      i = (i + 1) & (kN - 1);                                                                        \
    }                                                                                                \
  }                                                                                                  \
  void BM_##fam##_libgcc(benchmark::State &state) {                                                  \
    const Data &D = data();                                                                          \
    unsigned i = 0;                                                                                  \
    for (auto _ : state) {                                                                           \
      peer;                                                                                          \
      i = (i + 1) & (kN - 1);                                                                        \
    }                                                                                                \
  }                                                                                                  \
  BENCHMARK(BM_##fam##_oru);                                                                         \
  BENCHMARK(BM_##fam##_libgcc);

__float128 sink_q;
#define KEEP(x) benchmark::DoNotOptimize(x)

PAIR(dtoq, { __dtoq(&sink_q, D.d[i]); KEEP(sink_q); }, { sink_q = __extenddftf2(D.d[i]); KEEP(sink_q); })
PAIR(qtod, { KEEP(__qtod(&D.q[i])); }, { KEEP(__trunctfdf2(D.q[i])); })
PAIR(qtoj, { KEEP(__qtoj(&D.qint[i], 0)); }, { KEEP(__fixtfdi(D.qint[i])); })
PAIR(jtoq, { __jtoq(&sink_q, D.j[i]); KEEP(sink_q); }, { sink_q = __floatditf(D.j[i]); KEEP(sink_q); })
PAIR(qtom, { KEEP(__qtom(&D.q[i])); }, { KEEP(__fixtfti(D.q[i])); })
PAIR(mtoq, { __mtoq(&sink_q, uint64_t(D.m[i]), uint64_t(D.m[i] >> 64)); KEEP(sink_q); },
     { sink_q = __floattitf(D.m[i]); KEEP(sink_q); })
PAIR(mtod, { KEEP(__mtod(uint64_t(D.m[i]), uint64_t(D.m[i] >> 64))); }, { KEEP(__floattidf(D.m[i])); })
PAIR(dtom, { KEEP(__dtom(D.d[i])); }, { KEEP(__fixdfti(D.d[i])); })
PAIR(eqq, { KEEP(__eqq(&D.q[i], &D.q2[i])); }, { KEEP(__eqtf2(D.q[i], D.q2[i])); })
PAIR(ltq, { KEEP(__ltq(&D.q[i], &D.q2[i])); }, { KEEP(__lttf2(D.q[i], D.q2[i])); })

} // namespace
