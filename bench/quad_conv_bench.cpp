// Binary128 conversions against the routines compiled code calls for the same __float128 conversion:
// libgcc's, and compiler-rt's (a copy with its names prefixed by __crt, see crt_peer.cmake), both
// called by value straight from the loop. Throughput: independent calls over 16384 random operands,
// visited in a new order each pass (pass_order.h), so no branch predictor learns them. Operand sets: "normal" (finite, in the target's range,
// both signs where the target has them), and for the conversions whose work depends on it "mix",
// where a quarter of the operands are subnormal sources, results in the target's subnormal range,
// or out of the integer target's range.
//   BM_<conv>_<impl>/<operands>; impl = oru, libgcc or crt. Also 128-bit integers and double and
//   two comparisons against libgcc.
// Integer targets: ours with rounding code 0 (truncation, the direction of the peers).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "oru/oru.h"
#include "pass_order.h"

#define PEER_DECLS(p)                                                                                \
  __float128 p##extendsftf2(float);                                                                  \
  __float128 p##extenddftf2(double);                                                                 \
  __float128 p##extendxftf2(long double);                                                            \
  __float128 p##floatsitf(int);                                                                      \
  __float128 p##floatunsitf(unsigned);                                                               \
  __float128 p##floatditf(long);                                                                     \
  __float128 p##floatunditf(unsigned long);                                                          \
  __float128 p##floattitf(__int128);                                                                 \
  __float128 p##floatuntitf(unsigned __int128);                                                      \
  float p##trunctfsf2(__float128);                                                                   \
  double p##trunctfdf2(__float128);                                                                  \
  long double p##trunctfxf2(__float128);                                                             \
  int p##fixtfsi(__float128);                                                                        \
  unsigned p##fixunstfsi(__float128);                                                                \
  long p##fixtfdi(__float128);                                                                       \
  unsigned long p##fixunstfdi(__float128);                                                           \
  __int128 p##fixtfti(__float128);                                                                   \
  unsigned __int128 p##fixunstfti(__float128);

extern "C" {
PEER_DECLS(__)
#if ORU_BENCH_CRT
PEER_DECLS(__crt_)
#endif
int __eqtf2(__float128, __float128);
int __lttf2(__float128, __float128);
double __floattidf(__int128);
__int128 __fixdfti(double);
}

namespace {

constexpr int kN = 16384;

struct alignas(16) Set {
  unsigned char in[kN][16], in2[kN][16], out[kN][16];
};

enum Kind { kF, kD, kX, kI32, kU32, kI64, kU64, kI128, kU128 };

// A binary128 encoding with an exponent field in [lo, hi] (0: subnormal) and a random fraction.
void quad(unsigned char *p, std::mt19937_64 &rng, int lo, int hi, bool neg) {
  const uint64_t e = uint64_t(lo + int(rng() % unsigned(hi - lo + 1)));
  const uint64_t w[2] = {rng(), (rng() & 0x0000FFFFFFFFFFFFull) | e << 48 | uint64_t(neg) << 63};
  memcpy(p, w, 16);
}

// The sources of a widening from K: normal values (or integers of every width), both signs where
// K has them; in the mix, a quarter of the floating sources subnormal.
void fill_source(Set &s, Kind k, bool mix) {
  std::mt19937_64 rng(7 + k * 2 + mix);
  for (int i = 0; i < kN; ++i) {
    unsigned char *p = s.in[i];
    const bool sub = mix && rng() % 4 == 0; // drawn, so no order of visits makes it periodic
    const uint64_t r = rng(), sign = rng() & 1;
    const int shift = int(rng() % 64);
    switch (k) {
    case kF: {
      const uint32_t f = uint32_t(sign << 31 | (sub ? 0 : 1 + r % 254) << 23 | (rng() & 0x7FFFFF));
      memcpy(p, &f, 4);
      break;
    }
    case kD: {
      const uint64_t d = sign << 63 | (sub ? 0 : 1 + r % 2046) << 52 | (rng() & 0xFFFFFFFFFFFFFull);
      memcpy(p, &d, 8);
      break;
    }
    case kX: {
      // Subnormal: exponent field 0 and the integer bit clear.
      const uint64_t w[2] = {sub ? rng() >> 1 : rng() | 1ull << 63, sign << 15 | (sub ? 0 : 1 + r % 32766)};
      memcpy(p, w, 16);
      break;
    }
    case kI32: case kU32: case kI64: case kU64: {
      const uint64_t v = (k == kI32 || k == kI64) ? uint64_t(int64_t(r) >> shift) : r >> shift;
      memcpy(p, &v, 8);
      break;
    }
    case kI128: case kU128: {
      const unsigned __int128 u = ((unsigned __int128)r << 64 | rng()) >> (rng() % 128);
      const __int128 v = k == kI128 ? (__int128)u >> (rng() & 1) : (__int128)u; // both signs
      memcpy(p, &v, 16);
      break;
    }
    }
  }
}

// The binary128 sources of a narrowing to K: in K's normal (floating) or representable (integer)
// range; in the mix, a quarter in the floating target's subnormal range or out of the integer
// target's range.
void fill_quad(Set &s, Kind k, bool mix) {
  std::mt19937_64 rng(101 + k * 2 + mix);
  constexpr int kBias = 16383;
  for (int i = 0; i < kN; ++i) {
    const bool odd = mix && rng() % 4 == 0;
    const bool neg = (rng() & 1) && k != kU32 && k != kU64 && k != kU128;
    switch (k) {
    case kF: odd ? quad(s.in[i], rng, kBias - 150, kBias - 127, neg) : quad(s.in[i], rng, kBias - 126, kBias + 127, neg); break;
    case kD: odd ? quad(s.in[i], rng, kBias - 1075, kBias - 1023, neg) : quad(s.in[i], rng, kBias - 1022, kBias + 1023, neg); break;
    case kX: odd ? quad(s.in[i], rng, 0, 0, neg) : quad(s.in[i], rng, 1, 0x7FFE, neg); break;
    default: {
      const int bits = k == kI32 || k == kU32 ? 32 : k == kI64 || k == kU64 ? 64 : 128;
      const int top = bits - 1 - (k == kI32 || k == kI64 || k == kI128); // magnitude below 2^(top+1)
      odd ? quad(s.in[i], rng, kBias + bits, kBias + bits + 20, neg) : quad(s.in[i], rng, kBias - 2, kBias + top, neg);
    }
    }
  }
  for (int i = 0; i < kN; ++i) {
    if (k <= kX) {
      memcpy(s.in2[i], rng() % 3 == 0 ? s.in[i] : s.in[(i * 7 + 1) % kN], 16); // comparison partner
    } else {
      __float128 q;
      memcpy(&q, s.in[i], 16);
      const double d = double(q); // the same value as a double, for the double to integer rows
      memcpy(s.in2[i], &d, 8);
    }
  }
}

template <typename T> T get(const unsigned char *p) {
  T x;
  memcpy(&x, p, sizeof(T));
  return x;
}
template <typename T> void put(unsigned char *p, T x) { memcpy(p, &x, sizeof(T)); }

template <typename Body> void run(benchmark::State &state, Set &s, Body body) {
  oru::bench::PassOrder order(kN);
  for (auto _ : state) {
    const unsigned key = order.next();
    for (unsigned j = 0; j < kN; ++j) {
      const unsigned i = j ^ key;
      body(s.in[i], s.in2[i], s.out[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}

Set *operands(Kind k, bool widen, bool mix) {
  static Set sets[9][2][2];
  static bool ready[9][2][2];
  Set &s = sets[k][widen][mix];
  if (!ready[k][widen][mix]) (widen ? fill_source : fill_quad)(s, k, mix), ready[k][widen][mix] = true;
  return &s;
}

// One family: ours and each peer as a loop body over (in, in2, out).
#define BODY(expr) [](const unsigned char *in, const unsigned char *in2, unsigned char *out) { (void)in, (void)in2; expr; }
#define CASE(fam, impl, kind, widen, mix, expr)                                                      \
  benchmark::RegisterBenchmark("BM_" #fam "_" #impl "/" #mix,                                        \
                               [](benchmark::State &st) { run(st, *operands(kind, widen, mix_##mix), BODY(expr)); });

constexpr bool mix_normal = false, mix_mix = true;

#if ORU_BENCH_CRT
#define CRT(fam, kind, widen, mix, expr) CASE(fam, crt, kind, widen, mix, expr)
#else
#define CRT(fam, kind, widen, mix, expr)
#endif

// Into binary128: ours (result address, value), the peers (value) -> __float128.
#define WIDEN(fam, kind, T, mix, ours, peer)                                                         \
  CASE(fam, oru, kind, true, mix, ours(out, get<T>(in)))                                             \
  CASE(fam, libgcc, kind, true, mix, put(out, __##peer(get<T>(in))))                                 \
  CRT(fam, kind, true, mix, put(out, __crt_##peer(get<T>(in))))
// Out of binary128: ours (operand address[, code 0]), the peers (__float128).
#define NARROW(fam, kind, mix, ours, peer)                                                           \
  CASE(fam, oru, kind, false, mix, put(out, ours))                                                   \
  CASE(fam, libgcc, kind, false, mix, put(out, __##peer(get<__float128>(in))))                       \
  CRT(fam, kind, false, mix, put(out, __crt_##peer(get<__float128>(in))))

void register_all() {
  WIDEN(ftoq, kF, float, normal, __ftoq, extendsftf2)
  WIDEN(ftoq, kF, float, mix, __ftoq, extendsftf2)
  WIDEN(dtoq, kD, double, normal, __dtoq, extenddftf2)
  WIDEN(dtoq, kD, double, mix, __dtoq, extenddftf2)
  WIDEN(ltoq, kX, long double, normal, __ltoq, extendxftf2)
  WIDEN(ltoq, kX, long double, mix, __ltoq, extendxftf2)
  WIDEN(itoq, kI32, int32_t, normal, __itoq, floatsitf)
  WIDEN(utoq, kU32, uint32_t, normal, __utoq, floatunsitf)
  WIDEN(jtoq, kI64, int64_t, normal, __jtoq, floatditf)
  WIDEN(ktoq, kU64, uint64_t, normal, __ktoq, floatunditf)
  CASE(mtoq, oru, kI128, true, normal, __mtoq(out, get<uint64_t>(in), get<uint64_t>(in + 8)))
  CASE(mtoq, libgcc, kI128, true, normal, put(out, __floattitf(get<__int128>(in))))
  CRT(mtoq, kI128, true, normal, put(out, __crt_floattitf(get<__int128>(in))))
  CASE(ntoq, oru, kU128, true, normal, __ntoq(out, get<uint64_t>(in), get<uint64_t>(in + 8)))
  CASE(ntoq, libgcc, kU128, true, normal, put(out, __floatuntitf(get<unsigned __int128>(in))))
  CRT(ntoq, kU128, true, normal, put(out, __crt_floatuntitf(get<unsigned __int128>(in))))

  NARROW(qtof, kF, normal, __qtof(in), trunctfsf2)
  NARROW(qtof, kF, mix, __qtof(in), trunctfsf2)
  NARROW(qtod, kD, normal, __qtod(in), trunctfdf2)
  NARROW(qtod, kD, mix, __qtod(in), trunctfdf2)
  NARROW(qtol, kX, normal, __qtol(in), trunctfxf2)
  NARROW(qtol, kX, mix, __qtol(in), trunctfxf2)
  NARROW(qtoi, kI32, normal, __qtoi(in, 0), fixtfsi)
  NARROW(qtoi, kI32, mix, __qtoi(in, 0), fixtfsi)
  NARROW(qtou, kU32, normal, __qtou(in), fixunstfsi)
  NARROW(qtou, kU32, mix, __qtou(in), fixunstfsi)
  NARROW(qtoj, kI64, normal, __qtoj(in, 0), fixtfdi)
  NARROW(qtoj, kI64, mix, __qtoj(in, 0), fixtfdi)
  NARROW(qtok, kU64, normal, __qtok(in), fixunstfdi)
  NARROW(qtok, kU64, mix, __qtok(in), fixunstfdi)
  NARROW(qtom, kI128, normal, __qtom(in), fixtfti)
  NARROW(qtom, kI128, mix, __qtom(in), fixtfti)
  NARROW(qton, kU128, normal, __qton(in), fixunstfti)
  NARROW(qton, kU128, mix, __qton(in), fixunstfti)

  // 128-bit integers and double, and two comparisons: libgcc only.
  CASE(mtod, oru, kI128, true, normal, put(out, __mtod(get<uint64_t>(in), get<uint64_t>(in + 8))))
  CASE(mtod, libgcc, kI128, true, normal, put(out, __floattidf(get<__int128>(in))))
  CASE(dtom, oru, kI128, false, normal, put(out, __dtom(get<double>(in2))))
  CASE(dtom, libgcc, kI128, false, normal, put(out, __fixdfti(get<double>(in2))))
  CASE(dtom, oru, kI128, false, mix, put(out, __dtom(get<double>(in2))))
  CASE(dtom, libgcc, kI128, false, mix, put(out, __fixdfti(get<double>(in2))))
  CASE(eqq, oru, kD, false, normal, put(out, __eqq(in, in2)))
  CASE(eqq, libgcc, kD, false, normal, put(out, __eqtf2(get<__float128>(in), get<__float128>(in2))))
  CASE(ltq, oru, kD, false, normal, put(out, __ltq(in, in2)))
  CASE(ltq, libgcc, kD, false, normal, put(out, __lttf2(get<__float128>(in), get<__float128>(in2))))
}

const int kRegistered = (register_all(), 0);

} // namespace
