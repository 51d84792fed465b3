// The fill entry point and the streaming store choose once per process: the first call runs the
// selector with the call's arguments kept, later calls go straight to the cached choice. The
// choice for this processor (or the emulated model) is checked against a table of its own and
// against the dispatcher registry.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cpu/dispatch_registry.h"
#include "mem_fill_support.h"

namespace {

using namespace oru::test;

// What each emulated model must get: fill, streaming store.
const std::map<std::string, std::pair<void *, void *>> &by_model() {
  // Keyed by the value of ORU_EMULATED_MODEL. The four models without AVX2 share one pair of
  // routines, and both models with AVX2 share another. No row expects the 512-bit store, so a new
  // model needs its own row here, or the lookups in the tests below fail.
  static const std::map<std::string, std::pair<void *, void *>> m = {
      {"sse2", {(void *)__zyrel_new_memset, (void *)__liboru_nontemporal_store_fallback}},
      {"ssse3", {(void *)__zyrel_new_memset, (void *)__liboru_nontemporal_store_fallback}},
      {"sse42", {(void *)__zyrel_new_memset, (void *)__liboru_nontemporal_store_fallback}},
      {"avx", {(void *)__zyrel_new_memset, (void *)__liboru_nontemporal_store_fallback}},
      {"avx2", {(void *)__zyrel_avx_rep_memset, (void *)__liboru_nontemporal_store_256}},
      {"other-avx2", {(void *)__zyrel_avx_rep_memset, (void *)__liboru_nontemporal_store_256}},
  };
  return m;
}

void *registry_choice(const char *dispatcher) {
  const auto *row = oru::dispatch::select(dispatcher, feature_word());
  return row ? oru::dispatch::routine<void *>(*row) : nullptr;
}

TEST(FillEntry, FirstCallOfZeroBytesSelectsAndTouchesNothing) {
  Guarded g(4096);
  mprotect(g.begin(), g.len, PROT_NONE); // any store would fault
  // Clearing the cached word makes the next call go through the selector again, whatever earlier
  // tests in this process have already chosen.
  __real_memset_impl = nullptr;
  EXPECT_EQ(_zyrel_fast_memset(g.begin(), 0x55, 0), g.begin());
  EXPECT_EQ((void *)__real_memset_impl, registry_choice("__zyrel_get_fast_memset_impl"));
  if (emulated()) {
    auto it = by_model().find(model());
    ASSERT_NE(it, by_model().end()) << "no expectation for model " << model();
    EXPECT_EQ((void *)__real_memset_impl, it->second.first);
  } else if (has(kAvx2Mask)) {
    // On a real processor AVX2 alone settles the fill: one with AVX-512 as well is still expected
    // to get the AVX2 routine.
    EXPECT_EQ((void *)__real_memset_impl, (void *)__zyrel_avx_rep_memset);
  }
}

TEST(FillEntry, FirstCallKeepsItsArguments) {
  // One spare byte on each side catches stray stores. The value 0x1CC does not fit a byte, so only
  // its low byte 0xCC may arrive: for n = 1, buf[1] becomes 0xCC while buf[0] and buf[2] keep
  // 0x33.
  for (size_t n : {1, 77, 300, 5000}) {
    std::vector<unsigned char> buf(n + 2, 0x33);
    __real_memset_impl = nullptr;
    EXPECT_EQ(_zyrel_fast_memset(buf.data() + 1, 0x1CC, n), buf.data() + 1);
    EXPECT_NE(__real_memset_impl, nullptr);
    EXPECT_EQ(buf[0], 0x33);
    EXPECT_EQ(buf[n + 1], 0x33);
    for (size_t i = 1; i <= n; ++i) ASSERT_EQ(buf[i], 0xCC) << "n=" << n;
  }
}

// Once chosen, the cached word decides: the entry forwards to whatever it holds.
TEST(FillEntry, LaterCallsUseTheCachedWord) {
  // These are static because the stub below has to convert to a plain function pointer, so its
  // lambda cannot capture locals.
  static int calls;
  static void *seen[3];
  calls = 0;
  oru_fill_fn saved = __real_memset_impl;
  __real_memset_impl = [](void *d, int c, size_t n) -> void * {
    ++calls;
    seen[0] = d, seen[1] = (void *)(intptr_t)c, seen[2] = (void *)n;
    return (void *)0x1234;
  };
  // The stub only records its arguments, so the made-up address 0x10 is not written to. The word
  // is put back before the checks, so a failed expectation cannot leave the stub installed for
  // later tests.
  void *r = _zyrel_fast_memset((void *)0x10, -7, 99);
  __real_memset_impl = saved;
  EXPECT_EQ(r, (void *)0x1234);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen[0], (void *)0x10);
  EXPECT_EQ((intptr_t)seen[1], -7);
  EXPECT_EQ((size_t)seen[2], 99u);
}

TEST(StreamEntry, SelectsPerProcessor) {
  alignas(64) static unsigned char ctx_buf[88 + 64];
  alignas(64) static unsigned char out[64];
  auto *ctx = (oru_stream_ctx *)ctx_buf;
  // Zeroing the context also clears its misalignment and pending count, which is the right state
  // for a destination aligned to 64 bytes.
  memset(ctx_buf, 0, sizeof ctx_buf);
  ctx->dst = out;
  memset(ctx->staged, 0x9A, 8);
  __liboru_nontemporal_store_impl = nullptr;
  // The last argument marks the final call of the stream, so all 8 bytes must be in out on return
  // instead of waiting in the context for a full vector.
  __liboru_nontemporal_store(ctx, 8, 1);
  EXPECT_EQ(ctx->dst, out + 8);
  EXPECT_EQ(out[7], 0x9A);
  EXPECT_EQ((void *)__liboru_nontemporal_store_impl, registry_choice("__liboru_get_nontemporal_store_func"));
  if (emulated()) {
    auto it = by_model().find(model());
    ASSERT_NE(it, by_model().end()) << "no expectation for model " << model();
    EXPECT_EQ((void *)__liboru_nontemporal_store_impl, it->second.second);
  } else if (has(kAvx512Mask)) {
    EXPECT_EQ((void *)__liboru_nontemporal_store_impl, (void *)__liboru_nontemporal_store_512);
  }
}

// Run only by the registrations with ZYREL_ISA_DISABLE set (see CMakeLists.txt): a removed feature lowers the choice
// exactly as if the processor lacked it.
TEST(Selection, DISABLED_DisableListLowersTheChoice) {
  const char *dis = getenv("ZYREL_ISA_DISABLE");
  if (!dis) GTEST_SKIP() << "runs with ZYREL_ISA_DISABLE set";
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "needs a processor with AVX2";
  char buf[4];
  __real_memset_impl = nullptr;
  _zyrel_fast_memset(buf, 0, sizeof buf);
  alignas(64) static unsigned char ctx_buf[88 + 16];
  unsigned char out[4];
  auto *ctx = (oru_stream_ctx *)ctx_buf;
  ctx->dst = out;
  __liboru_nontemporal_store_impl = nullptr;
  __liboru_nontemporal_store(ctx, sizeof out, 1);
  if (strcmp(dis, "avx2") == 0) {
    EXPECT_EQ((void *)__real_memset_impl, (void *)__zyrel_new_memset);
    EXPECT_EQ((void *)__liboru_nontemporal_store_impl, (void *)__liboru_nontemporal_store_fallback);
  } else if (strcmp(dis, "avx512f") == 0) {
    EXPECT_EQ((void *)__real_memset_impl, (void *)__zyrel_avx_rep_memset);
    EXPECT_EQ((void *)__liboru_nontemporal_store_impl, (void *)__liboru_nontemporal_store_256);
  } else {
    FAIL() << "no expectation for ZYREL_ISA_DISABLE=" << dis;
  }
}

} // namespace
