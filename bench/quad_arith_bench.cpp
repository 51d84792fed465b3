// Binary128 +, -, *, / against the compiler's own __float128 operators (libgcc's __addtf3,
// __subtf3, __multf3, __divtf3), in the same run. Throughput: independent calls over 16384 random
// operand pairs, in a new order each pass (pass_order.h), which no branch predictor learns.
// Latency: each result is the next call's first operand.
// Operands: normal values, or a mix in which a quarter of the operands are subnormal.
//   BM_<op>tput_<impl>/<operands>, BM_<op>lat_<impl>/<operands>; impl = oru or libgcc.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <string>

#include "cpu/cpu_features.h"
#include "pass_order.h"
#include "quad/kv32_quad.h"

namespace {

using Fn = void (*)(void *, const void *, const void *);
using Bits = oru::quad::Bits;

constexpr int kN = 16384;
enum Op { kAdd, kSub, kMul, kDiv };

struct alignas(16) Data {
  Bits a[kN], b[kN], r[kN];
};

// Operands of moderate exponents (results stay normal), or with a quarter of them subnormal (for
// multiply and divide the other operand then brings the result back into range).
Data *make_data(Op op, bool subnormals) {
  static Data d[4][2];
  Data &x = d[op][subnormals];
  std::mt19937_64 rng(1234 + op * 2 + subnormals);
  for (int i = 0; i < kN; ++i) {
    auto val = [&](int emin, int emax) {
      const uint64_t e = uint64_t(emin + int(rng() % unsigned(emax - emin + 1)));
      return Bits{rng(), (rng() & 0x8000FFFFFFFFFFFFull) | e << 48};
    };
    x.a[i] = val(16383 - 60, 16383 + 60);
    x.b[i] = (op == kMul || op == kDiv) ? val(16383 - 2, 16383 + 2) : val(16383 - 60, 16383 + 60);
    // Drawn, not every fourth index: a period survives any order of visits and is learnt.
    const unsigned pick = subnormals ? unsigned(rng() % 8) : 8;
    if (pick < 2) {
      const bool first = pick == 0;
      Bits &s = first ? x.a[i] : x.b[i];
      s.hi &= 0x8000FFFFFFFFFFFFull >> (rng() % 40);
      if (op == kMul || op == kDiv) {
        // Keep the result normal: pair the subnormal with a value of the opposite magnitude.
        Bits &o = first ? x.b[i] : x.a[i];
        const bool big = (op == kMul) || !first;
        o.hi = (o.hi & 0x8000FFFFFFFFFFFFull) | uint64_t(big ? 16383 + 16000 : 16383 - 16000) << 48;
      } else {
        Bits &o = first ? x.b[i] : x.a[i];
        o.hi = (o.hi & 0x8000FFFFFFFFFFFFull) | uint64_t(1 + rng() % 100) << 48;
      }
    }
  }
  return &x;
}

// The peer, called the way compiled code calls it: by value, through the operator.
template <Op O> void peer(void *r, const void *a, const void *b) {
  __float128 x, y, z;
  memcpy(&x, a, 16);
  memcpy(&y, b, 16);
  if constexpr (O == kAdd) z = x + y;
  if constexpr (O == kSub) z = x - y;
  if constexpr (O == kMul) z = x * y;
  if constexpr (O == kDiv) z = x / y;
  memcpy(r, &z, 16);
}

template <Op O> __attribute__((noinline)) void peer_call(void *r, const void *a, const void *b) { peer<O>(r, a, b); }

void throughput(benchmark::State &state, Fn fn, Op op, bool sub) {
  Data *d = make_data(op, sub);
  oru::bench::PassOrder order(kN);
  for (auto _ : state) {
    const unsigned key = order.next();
    for (unsigned j = 0; j < kN; ++j) {
      const unsigned i = j ^ key;
      fn(&d->r[i], &d->a[i], &d->b[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}

// Each result feeds the next call. For multiply and divide the chained value's exponent is reset
// after each call (an integer operation, the same for both sides) so the chain stays in range.
void latency(benchmark::State &state, Fn fn, Op op, bool sub) {
  Data *d = make_data(op, sub);
  const bool rescale = op == kMul || op == kDiv;
  Bits x = d->a[0];
  oru::bench::PassOrder order(kN);
  for (auto _ : state) {
    const unsigned key = order.next();
    for (unsigned j = 0; j < kN; ++j) {
      fn(&x, &x, &d->b[j ^ key]);
      if (rescale) x.hi = (x.hi & 0x8000FFFFFFFFFFFFull) | (uint64_t(16383) << 48);
    }
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(int64_t(state.iterations()) * kN);
}

// The floor under every inexact result on either side: one MXCSR store and its read per call
// (the rounding direction), in the same independent-call loop. Not paired with a peer.
__attribute__((noinline)) void mxcsr_only(void *r, const void *a, const void *) {
  Bits v = oru::quad::load(a);
  v.lo += oru::quad::fp::rounding_mode();
  oru::quad::store(r, v);
}

void register_all() {
  benchmark::RegisterBenchmark("BM_mxcsrfloor_read/normal", throughput, mxcsr_only, kAdd, false);
  __zyrel_cpu_features_init_x();
  struct Row {
    const char *op;
    Op code;
    Fn ours, theirs;
  } rows[] = {{"addq", kAdd, __addq, peer_call<kAdd>},
              {"subq", kSub, __subq, peer_call<kSub>},
              {"mulq", kMul, __mulq, peer_call<kMul>},
              {"divq", kDiv, __divq, peer_call<kDiv>}};
  for (const Row &r : rows) {
    for (bool sub : {false, true}) {
      const std::string args = sub ? "/mixsub" : "/normal";
      for (const auto &[impl, fn] : {std::pair{"oru", r.ours}, std::pair{"libgcc", r.theirs}}) {
        benchmark::RegisterBenchmark(("BM_" + std::string(r.op) + "tput_" + impl + args).c_str(), throughput, fn,
                                     r.code, sub);
        benchmark::RegisterBenchmark(("BM_" + std::string(r.op) + "lat_" + impl + args).c_str(), latency, fn,
                                     r.code, sub);
      }
    }
  }
}

const int kRegistered = (register_all(), 0);

} // namespace
