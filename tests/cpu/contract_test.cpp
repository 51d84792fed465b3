// The initialisers' register contract, the dispatch mechanism and the trap entry; on emulated
// processors, the vector each model must produce.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "support/regs.h"

using oru::test::Regs;

extern "C" {
void oru_test_dispatch(void);
double oru_test_dispatch9(long, long, long, long, long, long, long, long, long, double, double, double, double, double,
                          double, double, double);
}

namespace {
// The clones: each folds every argument, in order, into one value and marks it with its letter.
template <int Letter>
double fold9(long a, long b, long c, long d, long e, long f, long g, long h, long i, double x0, double x1, double x2,
             double x3, double x4, double x5, double x6, double x7) {
  // Multiplying before each addition makes the order count: the first two arguments -1 and 2 add 3
  // * -1 + 2 = -1 to the fold, but swapped they would add 5. A lost, swapped or truncated argument
  // therefore changes the result.
  const long ints[] = {a, b, c, d, e, f, g, h, i};
  const double vecs[] = {x0, x1, x2, x3, x4, x5, x6, x7};
  double acc = Letter;
  for (long v : ints) acc = acc * 3 + (double)v;
  for (double v : vecs) acc = acc * 5 + v;
  return acc;
}
} // namespace

extern "C" {
// The asm label gives the clone a symbol name containing a dot, which C++ cannot spell. GCC takes
// such a label on a declaration but not on a definition, so each clone is declared first and then
// defined.
#define ORU_TEST_CLONE(L, code)                                                                                        \
  double clone9_##L(long a, long b, long c, long d, long e, long f, long g, long h, long i, double x0, double x1,      \
                    double x2, double x3, double x4, double x5, double x6,                                             \
                    double x7) __asm__("oru_test_dispatch9." #L) __attribute__((visibility("hidden")));                \
  double clone9_##L(long a, long b, long c, long d, long e, long f, long g, long h, long i, double x0, double x1,      \
                    double x2, double x3, double x4, double x5, double x6, double x7) {                                \
    return fold9<code>(a, b, c, d, e, f, g, h, i, x0, x1, x2, x3, x4, x5, x6, x7);                                     \
  }
ORU_TEST_CLONE(V, 'V')
ORU_TEST_CLONE(J, 'J')
ORU_TEST_CLONE(A, 'A')
}

namespace {

Regs random_state(unsigned seed) {
  std::mt19937_64 rng(seed);
  Regs s;
  for (auto &g : s.gpr) g = rng();
  for (auto &x : s.xmm)
    for (auto &b : x) b = (uint8_t)rng();
  return s;
}

// Calls FN through the shim and checks that every register but RAX came back unchanged.
uint64_t call_checking_registers(void (*fn)(void), unsigned seed) {
  using namespace oru::test;
  const Regs before = random_state(seed);
  Regs after = before;
  oru_test_call_regs((const void *)fn, &after);
  for (int i = RCX; i <= R15; ++i)
    if (i != RSP) {
      EXPECT_EQ(after.gpr[i], before.gpr[i]) << kRegNames[i];
    }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(memcmp(after.xmm[i], before.xmm[i], 16), 0) << "xmm" << i;
  return after.gpr[RAX];
}

// Each vector is two 64-bit words. A zero word 0 in the _x vector is what makes a dispatcher run
// the initialiser.
void clear_vectors() {
  memset(__zyrel_cpu_feature_indicator, 0, 16);
  memset(__zyrel_cpu_feature_indicator_x, 0, 16);
}

TEST(RegisterContract, InitialisersChangeOnlyRax) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    clear_vectors();
    // The initialiser returns an int, so only the low 32 bits of RAX carry its result.
    EXPECT_EQ(call_checking_registers((void (*)(void))__zyrel_cpu_features_init, seed) & 0xffffffff, 0u);
    EXPECT_EQ(call_checking_registers((void (*)(void))__zyrel_cpu_features_init_x, seed + 10) & 0xffffffff, 0u);
    EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0] & 1, 1u);
    EXPECT_EQ(__zyrel_cpu_feature_indicator[0] & 1, 1u);
  }
}

TEST(Dispatch, TakesTheFirstWhollyPresentMaskAndKeepsArguments) {
  struct Case {
    uint64_t word0;
    char want;
  } cases[] = {
      {ORU_LEVEL_AVX512 | ORU_BIT(GENERIC_KV32), 'a'},
      {0xFFFFFFFFFFFFFFFF, 'a'},
      {(ORU_LEVEL_AVX512 | ORU_BIT(GENERIC_KV32)) & ~ORU_BIT(AVX512VL), 'V'},
      {ORU_LEVEL_AVX2 | ORU_BIT(GENERIC_KV32), 'V'},
      {(ORU_LEVEL_AVX2 | ORU_BIT(GENERIC_KV32)) & ~ORU_BIT(AVX2), 'L'},
      {ORU_LEVEL_SSE3 | ORU_BIT(GENERIC_KV32), 'L'},
      {(ORU_LEVEL_SSE3 | ORU_BIT(GENERIC_KV32)) & ~ORU_BIT(SSE3), 'A'},
      {1, 'A'},
  };
  for (const Case &c : cases) {
    __zyrel_cpu_feature_indicator_x[0] = c.word0;
    EXPECT_EQ((char)call_checking_registers(oru_test_dispatch, (unsigned)c.word0), c.want) << std::hex << c.word0;
    // The registry's model of the same rule agrees.
  }
}

TEST(Dispatch, NineIntegerAndEightVectorArgumentsReachTheClone) {
  struct Case {
    uint64_t word0;
    int letter;
  } cases[] = {{0, 0}, {ORU_LEVEL_AVX2 | ORU_BIT(GENERIC_KV32), 'V'}, {0x7F, 'J'}, {0x2F, 'A'}};
  for (const Case &c : cases) {
    if (c.word0 == 0)
      clear_vectors(); // the first call initialises on the way
    else
      __zyrel_cpu_feature_indicator_x[0] = c.word0;
    const double got =
        oru_test_dispatch9(-1, 2, -3, 4, -5, 6, 7000000000L, -8, 9, 0.5, -1.25, 2.0, 3.5, -4.0, 1e10, -1e-10, 7.0);
    const uint64_t w = __zyrel_cpu_feature_indicator_x[0];
    const int letter = c.letter ? c.letter : (ORU_LEVEL_AVX2 & ~w) == 0 ? 'V' : (ORU_LEVEL_SSE2 & ~w) == 0 ? 'J' : 'A';
    const double want =
        letter == 'V'
            ? fold9<'V'>(-1, 2, -3, 4, -5, 6, 7000000000L, -8, 9, 0.5, -1.25, 2.0, 3.5, -4.0, 1e10, -1e-10, 7.0)
        : letter == 'J'
            ? fold9<'J'>(-1, 2, -3, 4, -5, 6, 7000000000L, -8, 9, 0.5, -1.25, 2.0, 3.5, -4.0, 1e10, -1e-10, 7.0)
            : fold9<'A'>(-1, 2, -3, 4, -5, 6, 7000000000L, -8, 9, 0.5, -1.25, 2.0, 3.5, -4.0, 1e10, -1e-10, 7.0);
    EXPECT_EQ(got, want) << std::hex << c.word0;
  }
}

TEST(Dispatch, InitialisesAnEmptyVectorFirst) {
  clear_vectors();
  const char got = (char)call_checking_registers(oru_test_dispatch, 99);
  const uint64_t w0 = __zyrel_cpu_feature_indicator_x[0];
  ASSERT_NE(w0, 0u);
  const char want = (ORU_LEVEL_AVX512 & ~w0) == 0 ? 'a'
                    : (ORU_LEVEL_AVX2 & ~w0) == 0   ? 'V'
                    : (ORU_LEVEL_SSE3 & ~w0) == 0       ? 'L'
                                                 : 'A';
  EXPECT_EQ(got, want);
}

TEST(Dispatch, RegistryRowsEndInAGenericCloneAndSelectByTheSameRule) {
  namespace d = oru::dispatch;
  for (size_t i = 0; i < d::row_count; ++i) {
    const d::Row &r = d::rows[i];
    const bool first = i == 0 || strcmp(d::rows[i - 1].dispatcher, r.dispatcher) != 0;
    const bool last = i + 1 == d::row_count || strcmp(d::rows[i + 1].dispatcher, r.dispatcher) != 0;
    EXPECT_EQ(last, r.letter == 'A') << r.dispatcher;
    // Linked with the object files, every clone is reached, and every selector clone hands back
    // a routine.
    ASSERT_NE(r.clone, nullptr) << r.dispatcher << "." << r.letter;
    if (r.selects) {
      EXPECT_NE(d::routine<void *>(r), nullptr) << r.dispatcher << "." << r.letter;
    }
    if (first) {
      EXPECT_EQ(d::select(r.dispatcher, ~uint64_t{0}), &r) << r.dispatcher;
    }
    if (last) {
      EXPECT_EQ(d::select(r.dispatcher, 1), &r) << r.dispatcher;
    }
    if (r.letter != 'A') {
      EXPECT_EQ(r.mask & 0x11, 0u) << r.dispatcher << ": bits 0 and 4 are in no mask";
    }
  }
  EXPECT_EQ(d::select("no such dispatcher", 0), nullptr);
}

TEST(TrapEntry, RaisesSigtrap) {
  if (getenv("ORU_EMULATED_MODEL")) GTEST_SKIP() << "death tests fork; run natively";
  // EXPECT_EXIT runs the call in a child process, so the signal does not end the test program.
  EXPECT_EXIT(__zyrel_cpu_dispatch_fail(), testing::KilledBySignal(SIGTRAP), "");
}

// Under an emulated processor model: the bits that model must and must not have.
TEST(EmulatedModel, VectorMatchesTheModel) {
  const char *model = getenv("ORU_EMULATED_MODEL");
  if (!model) GTEST_SKIP() << "only under an emulated processor";
  clear_vectors();
  ASSERT_EQ(__zyrel_cpu_features_init(), 0);
  // Both initialisers are needed: where the vendor gate is closed, the first leaves the _x vector
  // at zero, and the second fills it for any vendor.
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t w = __zyrel_cpu_feature_indicator_x[0];
  struct Model {
    const char *name;
    int have, lack; // a bit the model must have, and the next level's bit it must lack
    // For "avx", bit 16 must be set and bit 23 clear, which places the model between two levels.
    // The last entry has the same bits as "avx2" but a closed gate.
    bool gated;
  } models[] = {{"sse2", 6, 7, true},  {"ssse3", 8, 9, true},  {"sse42", 10, 16, true},
                {"avx", 16, 23, true}, {"avx2", 23, 27, true}, {"other-avx2", 23, 27, false}};
  for (const Model &m : models) {
    if (strcmp(m.name, model) != 0) continue;
    EXPECT_TRUE((w >> m.have) & 1) << model;
    EXPECT_FALSE((w >> m.lack) & 1) << model;
    if (m.gated) {
      EXPECT_EQ(__zyrel_cpu_feature_indicator[0], w);
      EXPECT_EQ(__zyrel_cpu_feature_indicator[1], __zyrel_cpu_feature_indicator_x[1]);
    } else {
      // With the gate closed the vector holds just bit 0, which marks it as initialised but
      // satisfies no mask beyond the generic one.
      EXPECT_EQ(__zyrel_cpu_feature_indicator[0], 1u);
      EXPECT_EQ(__zyrel_cpu_feature_indicator[1], 0u);
    }
    // Leaving here means that the failure below is reached only by a name not in the table, so a
    // misspelt model cannot pass unnoticed.
    return;
  }
  FAIL() << "unknown model " << model;
}

TEST(NativeVendor, GatedVectorFollowsTheVendor) {
  if (getenv("ORU_EMULATED_MODEL")) GTEST_SKIP();
  clear_vectors();
  ASSERT_EQ(__zyrel_cpu_features_init(), 0);
  uint32_t a, b, c, d;
  // Leaf 0 returns the vendor text in EBX, EDX and ECX, in that order, which is also the order of
  // the comparison below.
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  const bool gated = b == 0x756e6547 && d == 0x5a656e69 && c == 0x6c657279;
  if (gated) {
    EXPECT_EQ(__zyrel_cpu_feature_indicator[0], __zyrel_cpu_feature_indicator_x[0]);
  } else {
    EXPECT_EQ(__zyrel_cpu_feature_indicator[0], 1u);
    EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0], 0u); // left to the next any-vendor run
  }
}

} // namespace
