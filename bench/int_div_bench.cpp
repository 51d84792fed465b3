// The wide division against GMP's mpn_tdiv_qr at 128/64, 256/128, 512/256 and 1024/512 bits (a
// dividend of the full width by a divisor of half of it), and against the bit-at-a-time loop of
// the same contract at 256/128 bits. 16384 random operand pairs per size, each pass over them in a
// new order (pass_order.h), so neither side runs on branches the predictor has learned. Random
// divisors need a normalising shift half the time, so `wdiv` mixes both kinds unpredictably;
// `wdivnorm` takes only divisors whose top bit ends a limb, `wdivshift` only those that need a
// shift (of 1 half the time, 2 a quarter, as random divisors below 2^63 give).
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "pass_order.h"

extern "C" void __udivmodei5(uint32_t *, uint32_t *, uint32_t *, uint32_t *, unsigned);

namespace {

constexpr unsigned kSets = 16384; // a power of two so the index wraps with a mask

// The generic shift-and-subtract loop: one quotient bit per pass over the words.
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

enum Kind { kMixed, kNormalised, kShifted };

// kSets dividends of `bits` bits and divisors of bits/2 (top limb non-zero), both as `bits`-wide
// word arrays; GMP reads the same memory as limbs.
struct Operands {
  unsigned words;
  std::vector<uint32_t> a, b;
  Operands(unsigned bits, Kind kind) : words(bits / 32), a(kSets * words), b(kSets * words, 0) {
    std::mt19937_64 rng(bits);
    for (auto &x : a) x = uint32_t(rng());
    for (unsigned i = 0; i < kSets; ++i) {
      uint32_t *d = &b[i * words];
      for (unsigned k = 0; k < words / 2; ++k) d[k] = uint32_t(rng());
      uint32_t &top = d[words / 2 - 1];
      top |= 1;
      if (kind == kNormalised) top |= 1u << 31;
      if (kind == kShifted) top &= ~(1u << 31);
    }
  }
};
const Operands &operands(unsigned bits, Kind kind) {
  static Operands *sets[3][33];
  Operands *&o = sets[kind][bits / 32];
  if (!o) o = new Operands(bits, kind);
  return *o;
}

enum Impl { kOurs, kGmp, kBitloop };

template <Impl impl, Kind kind = kMixed> void divide(benchmark::State &state) {
  const Operands &d = operands(unsigned(state.range(0)), kind);
  const unsigned w = d.words;
  uint32_t q[32], r[32];
  oru::bench::PassOrder order(kSets);
  unsigned j = 0, key = order.next();
  for (auto _ : state) {
    const unsigned i = j ^ key;
    uint32_t *a = const_cast<uint32_t *>(&d.a[i * w]), *b = const_cast<uint32_t *>(&d.b[i * w]);
    if constexpr (impl == kOurs)
      __udivmodei5(q, r, a, b, w);
    else if constexpr (impl == kGmp)
      mpn_tdiv_qr((mp_limb_t *)q, (mp_limb_t *)r, 0, (const mp_limb_t *)a, w / 2, (const mp_limb_t *)b, w / 4);
    else
      bitloop_udivmod(q, r, a, b, w);
    benchmark::DoNotOptimize(q[0]);
    benchmark::DoNotOptimize(r[0]);
    j = (j + 1) & (kSets - 1);
    if (j == 0) key = order.next();
  }
}
void BM_wdiv_oru(benchmark::State &state) { divide<kOurs>(state); }
void BM_wdiv_gmp(benchmark::State &state) { divide<kGmp>(state); }
void BM_wdivbit_oru(benchmark::State &state) { divide<kOurs>(state); }
void BM_wdivbit_peer(benchmark::State &state) { divide<kBitloop>(state); }
void BM_wdivnorm_oru(benchmark::State &state) { divide<kOurs, kNormalised>(state); }
void BM_wdivnorm_gmp(benchmark::State &state) { divide<kGmp, kNormalised>(state); }
void BM_wdivshift_oru(benchmark::State &state) { divide<kOurs, kShifted>(state); }
void BM_wdivshift_gmp(benchmark::State &state) { divide<kGmp, kShifted>(state); }
BENCHMARK(BM_wdiv_oru)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdiv_gmp)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdivnorm_oru)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdivnorm_gmp)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdivshift_oru)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdivshift_gmp)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);
BENCHMARK(BM_wdivbit_oru)->Arg(256);
BENCHMARK(BM_wdivbit_peer)->Arg(256);

} // namespace
