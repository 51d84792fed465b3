// liboru-f128.so against libgcc, name for name, both called by value through a pointer as compiled
// code calls them (the companion is opened with dlopen, so this program's own names stay libgcc's).
// 16384 random operands in a new order each pass (pass_order.h), which no branch predictor learns:
// normal values of moderate exponents, or the same with a quarter of them subnormal.
//   BM_f128_<routine>_<impl>/<operands>; impl = oru or libgcc.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>

#include "f128_names.h"
#include "pass_order.h"

namespace {

using f128 = __float128;
constexpr int kN = 16384;


f128 make(uint64_t hi, uint64_t lo) {
  f128 x;
  const uint64_t w[2] = {lo, hi};
  memcpy(&x, w, 16);
  return x;
}

struct Data {
  f128 a[kN], b[kN];
  double d[kN];
  int i[kN];
  __int128 w[kN]; // of every width up to 128 bits, both signs
};

// Exponents within 2^±60 of one (results stay normal, sums overlap); in the mix a quarter of the
// first operands are subnormal, and their partners for multiply and divide bring the result back.
const Data &data(bool subnormals) {
  static Data d[2];
  static bool made[2];
  Data &x = d[subnormals];
  if (made[subnormals]) return x;
  made[subnormals] = true;
  std::mt19937_64 rng(99 + subnormals);
  auto val = [&](int e) { return make((rng() & 0x8000FFFFFFFFFFFFull) | uint64_t(e) << 48, rng()); };
  for (int k = 0; k < kN; ++k) {
    x.a[k] = val(16383 - 60 + int(rng() % 121));
    x.b[k] = val(16383 - 60 + int(rng() % 121));
    // drawn, so no order of visits makes it periodic
    if (subnormals && rng() % 4 == 0) x.a[k] = make(rng() >> (17 + rng() % 40), rng());
    x.d[k] = std::ldexp(double(rng() >> 11), -53 + int(rng() % 121) - 60) * (rng() % 2 ? 1 : -1);
    x.i[k] = int(rng() >> (32 + rng() % 32));
    x.w[k] = __int128(((unsigned __int128)rng() << 64 | rng()) >> (rng() % 128)) >> (rng() % 2);
  }
  return x;
}


// Every call independent of the one before (throughput), results kept.
template <class Fn, class Call> void run(benchmark::State &state, Fn fn, bool sub, Call call) {
  const Data &d = data(sub);
  oru::bench::PassOrder order(kN);
  for (auto _ : state) {
    const unsigned key = order.next();
    for (unsigned k = 0; k < kN; ++k) benchmark::DoNotOptimize(call(fn, d, int(k ^ key)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}

void *companion() {
  static void *h = dlopen(ORU_F128_PATH, RTLD_NOW | RTLD_LOCAL);
  return h;
}

template <class Fn, class Call> void pair(const char *name, Fn peer, Call call, bool with_mix) {
  Fn ours = (Fn)dlsym(companion(), name);
  if (!ours) return;
  for (bool sub : {false, true}) {
    if (sub && !with_mix) continue;
    const std::string args = sub ? "/mixsub" : "/normal";
    for (const auto &[impl, fn] : {std::pair{"oru", ours}, std::pair{"libgcc", peer}})
      benchmark::RegisterBenchmark(("BM_f128_" + std::string(name + 2) + "_" + impl + args).c_str(),
                                   [fn, sub, call](benchmark::State &s) { run(s, fn, sub, call); });
  }
}

void register_all() {
  using Q2 = f128 (*)(f128, f128);
  auto q2 = [](Q2 f, const Data &d, int k) { return f(d.a[k], d.b[k]); };
  pair<Q2>("__addtf3", __addtf3, q2, true);
  pair<Q2>("__subtf3", __subtf3, q2, true);
  pair<Q2>("__multf3", __multf3, q2, true);
  pair<Q2>("__divtf3", __divtf3, q2, true);
  using C2 = long (*)(f128, f128);
  auto c2 = [](C2 f, const Data &d, int k) { return f(d.a[k], d.b[k]); };
  pair<C2>("__lttf2", __lttf2, c2, false);
  pair<C2>("__eqtf2", __eqtf2, c2, false);
  pair<C2>("__getf2", __getf2, c2, false);
  pair<C2>("__unordtf2", __unordtf2, c2, false);
  using E = f128 (*)(double);
  pair<E>("__extenddftf2", __extenddftf2, [](E f, const Data &d, int k) { return f(d.d[k]); }, false);
  using T = double (*)(f128);
  pair<T>("__trunctfdf2", __trunctfdf2, [](T f, const Data &d, int k) { return f(d.a[k]); }, false);
  using X = int (*)(f128);
  pair<X>("__fixtfsi", __fixtfsi, [](X f, const Data &d, int k) { return f(d.a[k]); }, false);
  using L = long (*)(f128);
  pair<L>("__fixtfdi", __fixtfdi, [](L f, const Data &d, int k) { return f(d.a[k]); }, false);
  using UL = unsigned long (*)(f128);
  pair<UL>("__fixunstfdi", __fixunstfdi, [](UL f, const Data &d, int k) { return f(d.a[k]); }, false);
  using TI = __int128 (*)(f128);
  pair<TI>("__fixtfti", __fixtfti, [](TI f, const Data &d, int k) { return f(d.a[k]); }, false);
  using TF = float (*)(f128);
  pair<TF>("__trunctfsf2", __trunctfsf2, [](TF f, const Data &d, int k) { return f(d.a[k]); }, false);
  using W = f128 (*)(__int128);
  pair<W>("__floattitf", __floattitf, [](W f, const Data &d, int k) { return f(d.w[k]); }, false);
  using I = f128 (*)(int);
  pair<I>("__floatsitf", __floatsitf, [](I f, const Data &d, int k) { return f(d.i[k]); }, false);
}

const int kRegistered = (register_all(), 0);

} // namespace
