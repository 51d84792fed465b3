// Binary128 conversions and comparisons, 128-bit integer conversions and the wide division, each
// against the routine libgcc provides for the same operation (the ones g++ calls for __float128
// and __int128 conversions), on the same 1024 varied operands, cycled through per iteration; and
// the wide division against a bit-at-a-time loop.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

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
void __udivmodei5(uint32_t *, uint32_t *, uint32_t *, uint32_t *, unsigned);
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

// 256-bit unsigned division by divisors of 1, 2, 4 and 7 words, against the bit-at-a-time
// shift-and-subtract loop of the same contract (what the builtins' generic code does).
void bitloop_udivmod(uint32_t *quo, uint32_t *rem, const uint32_t *a, const uint32_t *b, unsigned words) {
  memset(quo, 0, words * 4);
  memset(rem, 0, words * 4);
  for (int bit = int(words * 32) - 1; bit >= 0; --bit) {
    uint32_t carry = a[bit / 32] >> (bit % 32) & 1; // rem = rem << 1 | next dividend bit
    for (unsigned k = 0; k < words; ++k) {
      const uint32_t out = rem[k] >> 31;
      rem[k] = rem[k] << 1 | carry;
      carry = out;
    }
    bool ge = carry != 0;
    if (!ge) {
      ge = true;
      for (unsigned k = words; k-- > 0;)
        if (rem[k] != b[k]) {
          ge = rem[k] > b[k];
          break;
        }
    }
    if (ge) {
      uint64_t borrow = 0;
      for (unsigned k = 0; k < words; ++k) {
        const uint64_t t = uint64_t(rem[k]) - b[k] - borrow;
        rem[k] = uint32_t(t);
        borrow = t >> 63;
      }
      quo[bit / 32] |= 1u << (bit % 32);
    }
  }
}

struct DivData {
  uint32_t a[64][8], b[64][8];
  explicit DivData(unsigned dwords) {
    std::mt19937_64 rng(5);
    for (auto &w : a)
      for (auto &x : w) x = uint32_t(rng());
    for (auto &w : b) {
      memset(w, 0, sizeof w);
      for (unsigned k = 0; k < dwords; ++k) w[k] = uint32_t(rng());
      w[dwords - 1] |= 1;
    }
  }
};

template <bool Ours> void divei5(benchmark::State &state) {
  DivData d(unsigned(state.range(0)));
  uint32_t q[8], r[8];
  unsigned i = 0;
  for (auto _ : state) {
    if constexpr (Ours)
      __udivmodei5(q, r, d.a[i], d.b[i], 8);
    else
      bitloop_udivmod(q, r, d.a[i], d.b[i], 8);
    KEEP(q[0]);
    KEEP(r[0]);
    i = (i + 1) & 63;
  }
}
void BM_divei5_oru(benchmark::State &state) { divei5<true>(state); }
void BM_divei5_peer(benchmark::State &state) { divei5<false>(state); }
BENCHMARK(BM_divei5_oru)->Arg(1)->Arg(2)->Arg(4)->Arg(7);
BENCHMARK(BM_divei5_peer)->Arg(1)->Arg(2)->Arg(4)->Arg(7);

} // namespace
