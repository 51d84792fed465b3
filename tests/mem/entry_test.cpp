// The fast copy and move entry points: first call through the set-up path, the target each
// processor level gets, mask-by-mask selection, and a choice that later vector changes do not
// move. Each case runs in a fresh child, since a cached word is set once per process.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cpu/dispatch_registry.h"
#include "mem/fast_mem_ops.h"
#include "support/child_process.h"

namespace {

struct Target {
  const char *name;
  void *fn;
};
const Target kTargets[] = {
    {"__zyrel_avx_rep_memcpy", (void *)__zyrel_avx_rep_memcpy},
    {"__zyrel_ssse3_rep_memcpy", (void *)__zyrel_ssse3_rep_memcpy},
    {"__zyrel_ssse3_memcpy", (void *)__zyrel_ssse3_memcpy},
    {"__zyrel_new_memcpy", (void *)__zyrel_new_memcpy},
    {"memcpy", (void *)memcpy},
    {"__zyrel_avx_memmove", (void *)__zyrel_avx_memmove},
    {"__zyrel_ssse3_rep_memmove", (void *)__zyrel_ssse3_rep_memmove},
    {"__zyrel_ssse3_memmove", (void *)__zyrel_ssse3_memmove},
    {"memmove", (void *)memmove},
};
std::string name_of(void *fn) {
  for (const Target &t : kTargets)
    if (t.fn == fn) return t.name;
  return fn ? "(unknown)" : "(null)";
}

// What each emulated model must get: copy, move.
struct ModelChoice {
  const char *model, *copy, *move;
};
const ModelChoice kModels[] = {
    {"sse2", "__zyrel_new_memcpy", "memmove"},
    {"ssse3", "__zyrel_ssse3_memcpy", "__zyrel_ssse3_memmove"},
    {"sse42", "__zyrel_ssse3_rep_memcpy", "__zyrel_ssse3_rep_memmove"},
    {"avx", "__zyrel_ssse3_rep_memcpy", "__zyrel_ssse3_rep_memmove"},
    {"avx2", "__zyrel_avx_rep_memcpy", "__zyrel_avx_memmove"},
    {"other-avx2", "__zyrel_avx_rep_memcpy", "__zyrel_avx_memmove"},
};

// Runs body in a child and reports its failures through the exit status and standard error.
template <class F> void in_child(F body) {
  auto r = oru::test::run_in_child([&] {
    std::string why = body();
    if (!why.empty()) {
      fprintf(stderr, "%s", why.c_str());
      exit(1);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(MemCopyEntry, FirstCallOfZeroBytesSetsTheModelsTarget) {
  in_child([]() -> std::string {
    if (__real_memcpy_impl || __real_memmove_impl) return "cached words not null at start\n";
    char a[8] = "abcdefg", b[8] = "ABCDEFG";
    if (_zyrel_fast_memcpy(a, b, 0) != a || _zyrel_fast_memmove(a + 1, a, 0) != a + 1) return "wrong result\n";
    if (strcmp(a, "abcdefg") != 0) return "zero bytes changed memory\n";
    std::string copy = name_of((void *)__real_memcpy_impl), move = name_of((void *)__real_memmove_impl);
    std::string want_copy, want_move;
    if (const char *m = getenv("ORU_EMULATED_MODEL")) {
      for (const ModelChoice &c : kModels)
        if (!strcmp(c.model, m)) want_copy = c.copy, want_move = c.move;
      if (want_copy.empty()) return std::string("no expectation for model ") + m + "\n";
    } else {
      const uint64_t w = __zyrel_cpu_feature_indicator_x[0];
      want_copy = oru::dispatch::select("__zyrel_get_fast_memcpy_impl", w)->result;
      want_move = oru::dispatch::select("__zyrel_get_fast_memmove_impl", w)->result;
    }
    if (copy != want_copy || move != want_move)
      return "copy " + copy + " (want " + want_copy + "), move " + move + " (want " + want_move + ")\n";
    // Later calls go straight to the target.
    if (_zyrel_fast_memcpy(a, b, 7) != a || strcmp(a, "ABCDEFG") != 0) return "copy through the cached word\n";
    if (_zyrel_fast_memmove(a + 1, a, 6) != a + 1 || strcmp(a, "AABCDEF") != 0) return "move through the cached word\n";
    return "";
  });
}

TEST(MemCopyEntry, SelectorsTestWholeMasksInOrder) {
  in_child([]() -> std::string {
    __zyrel_cpu_features_init_x();
    const uint64_t saved = __zyrel_cpu_feature_indicator_x[0];
    const struct {
      uint64_t word;
      void *copy, *move;
    } rows[] = {
        {ORU_LEVEL_AVX2 | 1, (void *)__zyrel_avx_rep_memcpy, (void *)__zyrel_avx_memmove},
        {(ORU_LEVEL_AVX2 | 1) & ~ORU_BIT(MOVBE), (void *)__zyrel_ssse3_rep_memcpy,
         (void *)__zyrel_ssse3_rep_memmove},                                                           // no MOVBE
        {(ORU_LEVEL_AVX2 | 1) & ~ORU_BIT(POPCNT), (void *)__zyrel_ssse3_memcpy, (void *)__zyrel_ssse3_memmove}, // no POPCNT
        {ORU_LEVEL_SSE42 | 1, (void *)__zyrel_ssse3_rep_memcpy, (void *)__zyrel_ssse3_rep_memmove},
        {ORU_LEVEL_SSSE3 | 1, (void *)__zyrel_ssse3_memcpy, (void *)__zyrel_ssse3_memmove},
        {(ORU_LEVEL_SSSE3 | 1) & ~ORU_BIT(SSE3), (void *)__zyrel_new_memcpy, (void *)memmove}, // no SSE3
        {ORU_LEVEL_SSE2 | 1, (void *)__zyrel_new_memcpy, (void *)memmove},
        {(ORU_LEVEL_SSE2 & ~ORU_BIT(X87)) | 1, (void *)memcpy, (void *)memmove}, // no X87
        {1, (void *)memcpy, (void *)memmove},
    };
    std::string why;
    for (auto r : rows) {
      __zyrel_cpu_feature_indicator_x[0] = r.word;
      void *c = __zyrel_get_fast_memcpy_impl(), *m = __zyrel_get_fast_memmove_impl();
      if (c != r.copy || m != r.move) {
        char b[64];
        snprintf(b, sizeof b, "word %#llx: ", (unsigned long long)r.word);
        why += b + name_of(c) + ", " + name_of(m) + "\n";
      }
    }
    // Once a word is cached, the vector no longer matters.
    __zyrel_cpu_feature_indicator_x[0] = ORU_LEVEL_SSE42 | 1;
    char a[4] = "xyz", b[4] = "XYZ";
    _zyrel_fast_memcpy(a, b, 3);
    _zyrel_fast_memmove(a, b, 3);
    __zyrel_cpu_feature_indicator_x[0] = 1;
    _zyrel_fast_memcpy(a, b, 3);
    _zyrel_fast_memmove(a, b, 3);
    if ((void *)__real_memcpy_impl != (void *)__zyrel_ssse3_rep_memcpy ||
        (void *)__real_memmove_impl != (void *)__zyrel_ssse3_rep_memmove)
      why += "cached choice moved: " + name_of((void *)__real_memcpy_impl) + "\n";
    __zyrel_cpu_feature_indicator_x[0] = saved;
    return why;
  });
}

// Run only by the CTest registration with ZYREL_ISA_DISABLE=avx2 (see CMakeLists.txt): the disable list lowers the
// choice exactly as a processor without AVX2 would.
TEST(MemCopyEntry, DISABLED_DisableListLowersTheChoice) {
  const char *dis = getenv("ZYREL_ISA_DISABLE");
  if (!dis || strcmp(dis, "avx2") != 0) GTEST_SKIP() << "runs with ZYREL_ISA_DISABLE=avx2";
  if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "needs SSE4.2";
  char a[2] = "a", b[2] = "b";
  _zyrel_fast_memcpy(a, b, 1);
  _zyrel_fast_memmove(a, b, 1);
  EXPECT_EQ(name_of((void *)__real_memcpy_impl), "__zyrel_ssse3_rep_memcpy");
  EXPECT_EQ(name_of((void *)__real_memmove_impl), "__zyrel_ssse3_rep_memmove");
}

} // namespace
