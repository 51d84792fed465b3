// +, -, *, / against MPFR in all four rounding directions: result bits and MXCSR flags exactly, for
// the public entry, both processor builds and an in-place call. Each operand family is one test;
// ORU_QUAD_SCALE (the long-test option) multiplies the case count and varies the seeds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "quad_entries.h"
#include "support/machine.h"

using namespace oru::quad;
using namespace oru::quad::test;

#ifndef ORU_QUAD_SCALE
#define ORU_QUAD_SCALE 1
#endif

namespace {

// Seven families per operation, four directions each: about 1.3 million cases per operation, a
// hundredth of that under an emulated processor.
const int kPerMode = 46000 * ORU_QUAD_SCALE / (oru::test::emulated() ? 100 : 1);

std::string hex(Bits v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%016llx:%016llx", (unsigned long long)v.hi, (unsigned long long)v.lo);
  return buf;
}

using Pair = std::pair<Bits, Bits>;
using Maker = Pair (*)(Gen &, Op, Oracle &);

// A biased exponent field drawn near t (within +-w), clamped to the finite range.
unsigned near_exp(Gen &g, int t, int w) {
  int e = t - w + int(g.below(2 * w + 1));
  return unsigned(e < 1 ? 1 : e > 0x7FFE ? 0x7FFE : e);
}

// An operand pair whose result exponent lands near target (the overflow or underflow threshold).
Pair around(Gen &g, Op op, int target) {
  for (;;) {
    const Bits a = g.below(8) ? g.normal() : g.subnormal();
    const int ea = int(exp_field(a.hi));
    int eb;
    switch (op) {
    case Op::kMul: eb = target - ea + kBias; break;
    case Op::kDiv: eb = ea + kBias - target; break;
    default: eb = ea - int(g.below(3)); break;
    }
    eb += int(g.below(5)) - 2;
    if (eb < 0 || eb > 0x7FFE) continue;
    const Bits b = eb == 0 ? g.subnormal() : g.with_exp(unsigned(eb));
    return g.below(2) ? Pair{a, b} : Pair{b, a};
  }
}

Pair random_bits(Gen &g, Op, Oracle &) { return {g.bits(), g.bits()}; }
Pair normals(Gen &g, Op, Oracle &) { return {g.normal(), g.normal()}; }
Pair specials(Gen &g, Op, Oracle &) { return {g.any(), g.any()}; }

Pair thresholds(Gen &g, Op op, Oracle &) {
  if (op == Op::kAdd || op == Op::kSub) {
    // Sums at the top of the range, differences at the bottom.
    const unsigned e = g.below(2) ? near_exp(g, 0x7FFE, 2) : near_exp(g, 1, 2);
    Bits a = g.with_exp(e), b = g.with_exp(near_exp(g, int(e), 2));
    if (g.below(4) == 0) b = g.subnormal();
    return {a, b};
  }
  // Products and quotients just above the largest finite value, or from just above the smallest
  // normal value down past the smallest subnormal.
  return g.below(3) ? around(g, op, 0x7FFE + 1 - int(g.below(3))) : around(g, op, 2 - int(g.below(118)));
}

Pair subnormals(Gen &g, Op op, Oracle &o) {
  switch (g.below(3)) {
  case 0: return {g.subnormal(), g.subnormal()};
  case 1: return {g.subnormal(), g.normal()};
  default: {
    Pair p = thresholds(g, op, o);
    p.second = g.subnormal();
    return g.below(2) ? p : Pair{p.second, p.first};
  }
  }
}

// A subnormal whose leading bit sits at each place of the fraction (its normalised exponent is
// then -lz), against a normal operand that brings the result into the normal range or within a
// few places of the smallest normal value, on either side. For add and subtract, the subnormal
// family's mix.
Pair widened(Gen &g, Op op, Oracle &o) {
  if (op == Op::kAdd || op == Op::kSub) return subnormals(g, op, o);
  const unsigned lz = g.below(112);
  Bits s = g.subnormal();
  unsigned __int128 f = (unsigned __int128)(s.hi & 0x0000FFFFFFFFFFFFull) << 64 | s.lo | 1;
  f = f << 112 >> (lz + 16) | (unsigned __int128)1 << (111 - lz); // top bit at 111 - lz
  s = Bits{uint64_t(f), (s.hi & 0x8000000000000000ull) | uint64_t(f >> 64)};
  const int target = g.below(4) ? 1 - int(g.below(4)) + int(g.below(4)) : 1 + int(g.below(0x7FFC));
  const int eb = op == Op::kMul ? target + int(lz) + kBias : -int(lz) + kBias - target;
  if (eb < 1 || eb > 0x7FFE) return {s, g.normal()};
  const Bits n = g.with_exp(unsigned(eb));
  return (op == Op::kDiv || g.below(2)) ? Pair{s, n} : Pair{n, s};
}

// Exponent differences 0..130 and 200 with every fraction shape, near-cancellation for add and
// subtract; exact and sparse cases for multiply; exact quotients (a = b * c) for divide.
Pair aligned(Gen &g, Op op, Oracle &o) {
  if (op == Op::kAdd || op == Op::kSub) {
    const unsigned pick = g.below(132);
    const unsigned d = pick == 131 ? 200 : pick;
    const unsigned ea = d + 1 + g.below(0x7FFE - d);
    Bits a = g.with_exp(ea), b = g.with_exp(ea - d);
    if (g.below(4) == 0) { // nearly equal magnitudes: deep cancellation
      b = a;
      b.lo ^= g.u64() >> g.below(64);
      if (g.below(2)) b.hi ^= (g.u64() >> (16 + g.below(48))) & 0x0000FFFFFFFFFFFFull;
      if (g.below(2)) b.hi ^= 0x8000000000000000ull;
    }
    return g.below(2) ? Pair{a, b} : Pair{b, a};
  }
  // Significands of k and about 113 - k significant bits: products end just past the last place,
  // so exact results, ties and one-bit tails are common.
  auto trimmed = [&g](unsigned e, unsigned bits) {
    Bits v = g.with_exp(e);
    const unsigned drop = 113 - bits; // low bits cleared
    if (drop >= 64) {
      v.lo = 0;
      v.hi &= ~((1ull << (drop - 64)) - 1);
    } else if (drop > 0) {
      v.lo &= ~((1ull << drop) - 1);
    }
    return v;
  };
  const unsigned k = 1 + g.below(112);
  if (op == Op::kMul) {
    const unsigned k2 = 113 - k + g.below(9) - 4;
    return {trimmed(near_exp(g, kBias, 8000), k), trimmed(near_exp(g, kBias, 8000), k2 < 1 ? 1 : k2 > 113 ? 113 : k2)};
  }
  // Quotients that are exact, or one unit in the last place of the dividend away from exact.
  const unsigned kb = k > 56 ? 56 : k;
  const Bits b = trimmed(near_exp(g, kBias, 8000), kb), c = trimmed(near_exp(g, kBias, 100), 1 + g.below(112 - kb));
  Bits a = o.eval(Op::kMul, b, c, kNearest).r;
  if (g.below(3) == 0) a.lo ^= 1;
  return {a, b};
}

const Maker kFamilies[] = {random_bits, normals, thresholds, subnormals, aligned, specials, widened};
const char *const kFamilyNames[] = {"random_bits", "normals", "thresholds", "subnormals", "aligned", "specials", "widened"};

void check(Op op, int family, uint64_t seed) {
  Oracle o;
  Gen g(seed * 0x9E3779B97F4A7C15ull + ORU_QUAD_SCALE);
  const Entry *es = entries(op);
  int failures = 0;
  for (unsigned rc = 0; rc < 4 && failures < 8; ++rc) {
    for (int i = 0; i < kPerMode && failures < 8; ++i) {
      const auto [a, b] = kFamilies[family](g, op, o);
      const Result want = o.eval(op, a, b, rc);
      auto expect = [&](const Result &got, const char *what) {
        if (got == want) return;
        ++failures;
        ADD_FAILURE() << what << ": " << hex(a) << " " << op_name(op) << " " << hex(b) << " rc=" << rc
                      << "\n  got  " << hex(got.r) << " flags " << std::hex << got.flags << "\n  want "
                      << hex(want.r) << " flags " << want.flags;
      };
      for (int k = 0; k < kEntries; ++k)
        if (runnable(es[k])) expect(run(es[k].fn, a, b, rc), es[k].name.c_str());
      // In place, result over either operand.
      Bits r = a;
      mxcsr_begin(rc);
      es[0].fn(&r, &r, &b);
      expect(Result{r, mxcsr_flags()}, "in place (result = a)");
      r = b;
      mxcsr_begin(rc);
      es[0].fn(&r, &a, &r);
      expect(Result{r, mxcsr_flags()}, "in place (result = b)");
      mxcsr_begin(kNearest);
    }
  }
}

class QuadOracle : public testing::TestWithParam<std::tuple<Op, int>> {};

TEST_P(QuadOracle, MatchesMpfr) {
  const auto [op, family] = GetParam();
  check(op, family, uint64_t(op) * 16 + unsigned(family) + 1);
}

std::string case_name(const testing::TestParamInfo<QuadOracle::ParamType> &info) {
  static const char *const ops[] = {"add", "sub", "mul", "div"};
  return std::string(ops[int(std::get<0>(info.param))]) + "_" + kFamilyNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(All, QuadOracle,
                         testing::Combine(testing::Values(Op::kAdd, Op::kSub, Op::kMul, Op::kDiv),
                                          testing::Range(0, 7)),
                         case_name);

} // namespace
