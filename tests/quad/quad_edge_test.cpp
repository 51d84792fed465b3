// The stated edge cases of +, -, *, / as one table: bits and flags per direction, for the public
// entry, both processor builds and in place. Also FTZ/DAZ independence, dispatch and traps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "quad_entries.h"

using namespace oru::quad;
using namespace oru::quad::test;

namespace {

// Checks binary128 +, -, * and / against fixed result bits and MXCSR flags. One table runs through
// each entry of an operation that this processor can execute, in the rounding directions a row
// names, and then through the public entry with the result stored over the first operand. Further
// tests repeat a few operations with FTZ and DAZ set, compare the dispatcher's choice of build
// with the feature word, and make calls with an exception unmasked in a forked child whose exit
// code tells whether the trap came before the store. Flags are read straight after a call, before
// other code can disturb them.
constexpr unsigned RN = 1, RD = 2, RU = 4, RZ = 8, ALL = 15;

// Takes the high word first, as the constants are read, while Bits is initialised low word first;
// swapping the two here would corrupt each pattern below.
constexpr Bits Q(uint64_t hi, uint64_t lo = 0) { return Bits{lo, hi}; }
constexpr uint64_t kNeg = 0x8000000000000000ull;
constexpr Bits kOne = Q(0x3FFF000000000000), kTwo = Q(0x4000000000000000), kThree = Q(0x4000800000000000);
constexpr Bits kFive = Q(0x4001400000000000), kHalf = Q(0x3FFE000000000000);
// Exponent field 0x7FFE is the last finite one; 0x7FFF holds the infinities and NaNs.
constexpr Bits kMax = Q(0x7FFEFFFFFFFFFFFF, ~0ull), kNegMax = Q(0xFFFEFFFFFFFFFFFF, ~0ull);
constexpr Bits kInf = Q(0x7FFF000000000000), kNegInf = Q(0xFFFF000000000000);
constexpr Bits kZero = Q(0), kNegZero = Q(kNeg);
constexpr Bits kMinNormal = Q(0x0001000000000000);       // 2^-16382
// Adding the two gives kMinNormal: the carry out of the 112 fraction bits turns exponent field 0
// into 1, which the "max sub + min sub" row relies on.
constexpr Bits kMinSub = Q(0, 1), kMaxSub = Q(0x0000FFFFFFFFFFFF, ~0ull);
// The default NaN has its sign bit set, so an invalid operation is expected to give a negative
// quiet NaN whatever the operand signs.
constexpr Bits kDefaultNaN = Q(0xFFFF800000000000);
constexpr Bits kBelowOne = Q(0x3FFEFFFFFFFFFFFF, ~0ull); // 1 - 2^-113
constexpr Bits kAboveOne = Q(0x3FFF000000000000, 1);       // 1 + 2^-112

// 2^k for normal k.
constexpr Bits pow2(int k) { return Q(uint64_t(k + 16383) << 48); }

// One operation with the result and flags it must give in each direction named in dirs. Where the
// outcome depends on the direction, several rows share the same text and operands and split the
// directions between them; a direction that no row names is not checked.
struct Case {
  const char *what;
  Op op;
  Bits a, b;
  // Bit rc stands for MXCSR rounding code rc: 0 nearest, 1 down, 2 up, 3 toward zero.
  unsigned dirs; // RN | RD | RU | RZ
  Bits want;
  // The complete set of flags, compared for equality, so an extra flag fails a row just as a
  // missing one does. 0 demands an exact, silent result.
  unsigned flags;
};

// Underflow needs a result that is inexact and still tiny after rounding to 113 bits with an
// unbounded exponent. For kMaxSub * kAboveOne the product is 2^-16382 (1 - 2^-224): RN and RU
// round it to 2^-16382, so only kPE is due, while RD and RZ leave it below and add kUE. An exact
// subnormal raises nothing: 2^-16382 / 2^100 = 2^-16482 is 2^12 quanta of 2^-16494, hence the low
// word 0x1000.
const Case kCases[] = {
    // Addition and subtraction.
    {"1 + 2^-113 ties to even", Op::kAdd, kOne, pow2(-113), RN, kOne, kPE},
    {"1 + 3*2^-114 rounds up", Op::kAdd, kOne, Q(0x3F8E800000000000), RN, Q(0x3FFF000000000000, 1), kPE},
    {"max + max", Op::kAdd, kMax, kMax, RN | RU, kInf, kOE | kPE},
    {"max + max", Op::kAdd, kMax, kMax, RZ | RD, kMax, kOE | kPE},
    {"-max - max", Op::kSub, kNegMax, kMax, RN | RD, kNegInf, kOE | kPE},
    {"-max - max", Op::kSub, kNegMax, kMax, RU | RZ, kNegMax, kOE | kPE},
    {"x - x", Op::kSub, kThree, kThree, RN | RU | RZ, kZero, 0},
    {"x - x", Op::kSub, kThree, kThree, RD, kNegZero, 0},
    {"x + (-x)", Op::kAdd, Q(0xC000800000000000), kThree, RN | RU | RZ, kZero, 0},
    {"x + (-x)", Op::kAdd, Q(0xC000800000000000), kThree, RD, kNegZero, 0},
    {"(-0) + (-0)", Op::kAdd, kNegZero, kNegZero, ALL, kNegZero, 0},
    {"(+0) + (-0)", Op::kAdd, kZero, kNegZero, RN | RU | RZ, kZero, 0},
    {"(+0) + (-0)", Op::kAdd, kZero, kNegZero, RD, kNegZero, 0},
    {"inf - inf", Op::kSub, kInf, kInf, ALL, kDefaultNaN, kIE},
    {"inf + -inf", Op::kAdd, kInf, kNegInf, ALL, kDefaultNaN, kIE},
    {"sNaN + 1", Op::kAdd, Q(0x7FFF000000000000, 7), kOne, ALL, Q(0x7FFF800000000000, 7), kIE},
    {"qNaN(small) + sNaN(large)", Op::kAdd, Q(0x7FFF800000000000, 2), Q(0x7FFF400000000000), ALL,
     Q(0x7FFF800000000000, 2), kIE},
    {"two qNaNs: larger payload", Op::kSub, Q(0x7FFF800000000000, 2), Q(0xFFFF800000000000, 9), ALL,
     Q(0xFFFF800000000000, 9), 0},
    {"equal payloads: the negative one", Op::kAdd, Q(0x7FFF800000000000, 9), Q(0xFFFF800000000000, 9), ALL,
     Q(0xFFFF800000000000, 9), 0},
    {"min sub + min sub", Op::kAdd, kMinSub, kMinSub, ALL, Q(0, 2), 0},
    {"max sub + min sub", Op::kAdd, kMaxSub, kMinSub, ALL, kMinNormal, 0},
    {"exponents 200 apart", Op::kAdd, kOne, pow2(-200), RN | RD | RZ, kOne, kPE},
    {"exponents 200 apart", Op::kAdd, kOne, pow2(-200), RU, Q(0x3FFF000000000000, 1), kPE},
    {"finite - inf", Op::kSub, kOne, kInf, ALL, kNegInf, 0},
    {"-0 - 5", Op::kSub, kNegZero, kFive, ALL, Q(0xC001400000000000), 0},
    {"sub result below normal is exact", Op::kSub, Q(0x0001000000000000, 5), Q(0x0001000000000000, 2), ALL,
     Q(0, 3), 0},
    // Multiplication and division.
    {"1 * 1", Op::kMul, kOne, kOne, ALL, kOne, 0},
    {"3 / 3", Op::kDiv, kThree, kThree, ALL, kOne, 0},
    {"1 / 3", Op::kDiv, kOne, kThree, RN | RD | RZ, Q(0x3FFD555555555555, 0x5555555555555555), kPE},
    {"1 / 3", Op::kDiv, kOne, kThree, RU, Q(0x3FFD555555555555, 0x5555555555555556), kPE},
    {"2^-16382 * 0.5 exact subnormal", Op::kMul, kMinNormal, kHalf, ALL, Q(0x0000800000000000), 0},
    {"2^-10000 * 2^-10000", Op::kMul, pow2(-10000), pow2(-10000), RN | RD | RZ, kZero, kUE | kPE},
    {"2^-10000 * 2^-10000", Op::kMul, pow2(-10000), pow2(-10000), RU, kMinSub, kUE | kPE},
    {"just below 2^-16382, rounds to it", Op::kMul, kMaxSub, kAboveOne, RN | RU, kMinNormal, kPE},
    {"just below 2^-16382, stays below", Op::kMul, kMaxSub, kAboveOne, RD | RZ, kMaxSub, kUE | kPE},
    // 2^-16382 (1 - 2^-113) has 113 bits: rounded with an unbounded exponent it stays below the
    // normal range, so it is tiny although the subnormal quantum rounds it up to 2^-16382 (nearest:
    // a tie to even; up). The hardware's double multiply (1 - 2^-53) * DBL_MIN does the same.
    {"tiny although delivered as 2^-16382", Op::kMul, kMinNormal, kBelowOne, RN | RU, kMinNormal, kUE | kPE},
    {"tiny although delivered as 2^-16382", Op::kMul, kMinNormal, kBelowOne, RD | RZ, kMaxSub, kUE | kPE},
    {"tiny quotient delivered as 2^-16382", Op::kDiv, kBelowOne, pow2(16382), RN | RU, kMinNormal, kUE | kPE},
    {"2^16000 * 2^1000", Op::kMul, pow2(16000), pow2(1000), RN | RU, kInf, kOE | kPE},
    {"2^16000 * 2^1000", Op::kMul, pow2(16000), pow2(1000), RD | RZ, kMax, kOE | kPE},
    {"1 / min subnormal", Op::kDiv, kOne, kMinSub, RN, kInf, kOE | kPE},
    {"2^-16382 / 2^100 exact", Op::kDiv, kMinNormal, pow2(100), ALL, Q(0, 0x1000), 0},
    {"2^-16382 / 2^200", Op::kDiv, kMinNormal, pow2(200), RN, kZero, kUE | kPE},
    {"0 / 0", Op::kDiv, kZero, kNegZero, ALL, kDefaultNaN, kIE},
    {"inf / inf", Op::kDiv, kInf, kNegInf, ALL, kDefaultNaN, kIE},
    {"1 / +0", Op::kDiv, kOne, kZero, ALL, kInf, kZE},
    {"1 / -0", Op::kDiv, kOne, kNegZero, ALL, kNegInf, kZE},
    {"inf / 0", Op::kDiv, kInf, kZero, ALL, kInf, 0},
    {"0 * inf", Op::kMul, kZero, kInf, ALL, kDefaultNaN, kIE},
    {"-0 * 5", Op::kMul, kNegZero, kFive, ALL, kNegZero, 0},
    {"subnormal * subnormal", Op::kMul, kMaxSub, kMaxSub, RN | RD | RZ, kZero, kUE | kPE},
    {"subnormal * subnormal", Op::kMul, kMaxSub, kMaxSub, RU, kMinSub, kUE | kPE},
    {"-subnormal * subnormal", Op::kMul, Q(0x8000000000000000, 3), kMinSub, RN | RU | RZ, kNegZero, kUE | kPE},
    {"-subnormal * subnormal", Op::kMul, Q(0x8000000000000000, 3), kMinSub, RD, Q(kNeg, 1), kUE | kPE},
    {"sNaN * qNaN", Op::kMul, Q(0x7FFF000000000000, 99), Q(0xFFFF800000000000, 1), ALL, Q(0xFFFF800000000000, 1), kIE},
    {"qNaN / qNaN: larger payload", Op::kDiv, Q(0x7FFF800000000000, 1), Q(0x7FFF800000000001), ALL,
     Q(0x7FFF800000000001), 0},
    {"subnormal * normal is normalised first", Op::kMul, kMinSub, pow2(16000), ALL, pow2(16000 - 16494), 0},
    {"subnormal / subnormal", Op::kDiv, Q(0, 6), Q(0, 3), ALL, kTwo, 0},
};

// Prints the high word first, matching the argument order of Q, so a failure can be copied into a
// row. The text takes 33 characters and a terminator, which fits the buffer.
std::string hex(Bits v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%016llx:%016llx", (unsigned long long)v.hi, (unsigned long long)v.lo);
  return buf;
}

TEST(QuadEdge, Table) {
  for (const Case &c : kCases) {
    for (unsigned rc = 0; rc < 4; ++rc) {
      if (!(c.dirs & (1u << rc))) continue;
      const Entry *es = entries(c.op);
      for (int k = 0; k < kEntries; ++k) {
        // The public entry has mask 0 and so is not skipped for a missing feature; a direct build
        // is left out when the processor lacks a bit it needs.
        if (!runnable(es[k])) continue;
        const Result got = run(es[k].fn, c.a, c.b, rc);
        EXPECT_TRUE(same(got.r, c.want) && got.flags == c.flags)
            << c.what << " rc=" << rc << " " << es[k].name << ": got " << hex(got.r) << " flags " << std::hex
            << got.flags << ", want " << hex(c.want) << " flags " << c.flags;
      }
      // Here r is both result and first operand, so a routine that stored part of the result
      // before it had finished reading a would fail. Only the public entry is tried this way.
      Bits r = c.a;
      set_env(rc);
      es[0].fn(&r, &r, &c.b);
      const unsigned f = flags();
      EXPECT_TRUE(same(r, c.want) && f == c.flags) << c.what << " rc=" << rc << " in place";
    }
  }
}

// FTZ and DAZ change nothing: subnormal operands count at their value, subnormal results are
// delivered. The one DAZ-dependent outcome is the flag pair of two subnormals multiplied.
TEST(QuadEdge, FlushAndDenormalsAreZeroIgnored) {
  // Here dirs is a single direction, not a set: RU selects upward and any other value runs to
  // nearest. The last row expects no flags, although the table wants kUE | kPE for the same
  // operands with DAZ off.
  const Case cases[] = {
      {"min sub + min sub", Op::kAdd, kMinSub, kMinSub, RN, Q(0, 2), 0},
      {"min sub * 2^100", Op::kMul, kMinSub, pow2(100), RN, Q(0x0000001000000000), 0},
      {"2^-16382 * 0.5", Op::kMul, kMinNormal, kHalf, RN, Q(0x0000800000000000), 0},
      {"2^-16382 / 2^200", Op::kDiv, kMinNormal, pow2(200), RU, kMinSub, kUE | kPE},
      {"subnormal * subnormal (DAZ: exact double product)", Op::kMul, kMaxSub, kMaxSub, RN, kZero, 0},
  };
  const unsigned saved = _mm_getcsr();
  for (const Case &c : cases) {
    for (int k = 0; k < kEntries; ++k) {
      if (!runnable(entries(c.op)[k])) continue;
      Bits r{};
      // 0x1F80 masks all exceptions and clears the sticky flags, 0x8000 is FTZ, 0x0040 is DAZ and
      // 0x4000 is rounding up. An upward row therefore loads 0xDFC0, the others 0x9FC0.
      _mm_setcsr(0x1F80u | 0x8040u | (c.dirs == RU ? 0x4000u : 0)); // FTZ | DAZ
      entries(c.op)[k].fn(&r, &c.a, &c.b);
      const unsigned f = _mm_getcsr() & kFlagMask;
      // Restored only after the flags are taken, as this overwrites them, and before the check, so
      // that the test framework does not run with FTZ and DAZ set.
      _mm_setcsr(saved);
      EXPECT_TRUE(same(r, c.want) && f == c.flags)
          << c.what << " " << entries(c.op)[k].name << ": " << hex(r) << " flags " << f;
    }
  }
}

// The dispatchers pick .L exactly when the whole SSE3 level is present; under an emulated model the
// expected letter is known.
TEST(QuadEdge, DispatchRule) {
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t w0 = __zyrel_cpu_feature_indicator_x[0];
  // Compares with the full mask, since a nonzero test would accept a processor that has only some
  // of the level's bits.
  const char want = (w0 & ORU_LEVEL_SSE3) == ORU_LEVEL_SSE3 ? 'L' : 'A';
  const char *model = getenv("ORU_EMULATED_MODEL");
  // Checks the expectation itself: without these two tests a wrongly detected feature word would
  // change want and the selected row together and go unnoticed.
  if (model && std::string_view(model) == "sse2") {
    EXPECT_EQ(want, 'A');
  }
  if (model && std::string_view(model) == "ssse3") {
    EXPECT_EQ(want, 'L');
  }
  // Addition and subtraction are dispatched at the magnitude routines, behind the sign steering,
  // so those names stand in for __addq and __subq.
  for (const char *name : {"addq_abs", "subq_abs", "__mulq", "__divq"}) {
    const oru::dispatch::Row *row = oru::dispatch::select(name, w0);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->letter, want) << name;
    EXPECT_EQ(std::string(row->result), std::string(name) + "." + want);
    // Clearing one lower bit must be enough to fall back to .A, even with the rest of the level
    // present. select takes the feature word as an argument, so this can be asked on any
    // processor.
    EXPECT_EQ(oru::dispatch::select(name, w0 & ~uint64_t(0x20))->letter, 'A') << name << " without SSE2";
  }
}

// With an exception unmasked, the raising helper traps before the result is stored: the child's
// handler finds the result object untouched.
Bits g_result;
// Differs from each result the trap cases can produce, so even a store of one half shows up in the
// handler.
const Bits kSentinel = Q(0x1234567890ABCDEF, 0xFEDCBA0987654321);

// Leaves with _exit because returning would resume at the faulting instruction and trap again, and
// because a normal exit would run the cleanup inherited from the parent. The attribute realigns
// the stack on entry, so aligned SSE accesses hold whatever the stack was when the trap came.
__attribute__((force_align_arg_pointer)) void on_fpe(int) { _exit(same(g_result, kSentinel) ? 42 : 43); }

// 42: trapped with the result untouched; 43: trapped after the result was written; 44: no trap.
int run_unmasked(Fn fn, Bits a, Bits b, unsigned unmask) {
  // Empties the stdio buffers so that the child does not start with a copy of the parent's pending
  // output.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGFPE, on_fpe);
    g_result = kSentinel;
    // Each mask bit lies 7 places above its flag bit: for inexact, 0x20 << 7 = 0x1000, giving
    // 0x0F80. The handler and the sentinel must be in place by now, as the next inexact or invalid
    // operation may trap.
    _mm_setcsr((0x1F80u & ~(unmask << 7)));
    fn(&g_result, &a, &b);
    _exit(44); // no trap
  }
  int status = 0;
  // A child killed by a signal did not exit normally and also yields -1, which matches no expected
  // code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(QuadEdge, UnmaskedExceptionTrapsBeforeTheResult) {
  if (getenv("ORU_EMULATED_MODEL")) GTEST_SKIP() << "the emulator does not deliver SSE floating-point traps";
  // The unmask field takes flag bits, not mask bits; run_unmasked shifts them. The rows wanting 44
  // show that an exact result raises nothing: 2^-16382 / 2^100 is tiny but exact, so it must not
  // trap even with underflow unmasked.
  struct Trap {
    const char *what;
    Op op;
    Bits a, b;
    unsigned unmask;
    int want;
  } traps[] = {
      {"inexact sum", Op::kAdd, kOne, pow2(-200), kPE, 42},
      {"inf - inf", Op::kSub, kInf, kInf, kIE, 42},
      {"overflowing sum", Op::kAdd, kMax, kMax, kOE, 42},
      {"overflowing product", Op::kMul, pow2(16000), pow2(1000), kOE, 42},
      {"inexact quotient", Op::kDiv, kOne, kThree, kPE, 42},
      {"division by zero", Op::kDiv, kOne, kZero, kZE, 42},
      {"underflowing quotient", Op::kDiv, kMinNormal, pow2(200), kUE, 42},
      {"signalling NaN product", Op::kMul, Q(0x7FFF000000000000, 1), kOne, kIE, 42},
      {"exact product, inexact unmasked", Op::kMul, kOne, kThree, kPE, 44},
      {"exact tiny quotient, underflow unmasked", Op::kDiv, kMinNormal, pow2(100), kUE, 44},
  };
  for (const Trap &t : traps) {
    for (int k = 0; k < kEntries; ++k) {
      if (!runnable(entries(t.op)[k])) continue;
      // Each pair of case and entry gets its own child, since the child ends with the call and its
      // control word and result object go with it.
      EXPECT_EQ(run_unmasked(entries(t.op)[k].fn, t.a, t.b, t.unmask), t.want) << t.what << ", " << entries(t.op)[k].name;
    }
  }
}

} // namespace
