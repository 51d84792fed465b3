// MATMUL on several threads (ORU_MATMUL_THREADS, set by the test's environment): the model's bits
// whatever the thread count, workers reused, made anew after fork, and one thread's result when
// threads or a part's scratch block cannot be had.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alloc_watch.h"
#include "harness.h"
#include "support/child_process.h"

namespace {

using namespace mmtest;

// Under a thread count, every call is worth cutting, however small, so the suites' shapes run
// on the pool too.
const bool kEveryCallCut = [] {
  if (getenv("ORU_MATMUL_THREADS") != nullptr) __liboru_matmul_thread_min_flops = 0;
  return true;
}();

bool threads_asked() { return oru::matmul::thread_count() > 1; }

// The blocked r8 path and the generic path of every other type, against the model.
std::string run_both(uint64_t seed) {
  for (const Entry &e : TypeInfo<double>::entries) {
    const Shape s{37, 45, 121};
    Problem<double> p(s, e.cs, seed);
    p.call_mkn(e.entry);
    const auto o = p.ops();
    const std::string r =
        p.check([&](size_t i, size_t j) { return mmref::blocked_element(o, s.m, s.n, s.k, i, j); });
    if (!r.empty()) return std::string(e.name) + ": " + r;
  }
  for (const Entry &e : TypeInfo<Cx<float>>::entries) {
    const Shape s{19, 13, 130};
    Problem<Cx<float>> p(s, e.cs, seed);
    p.call_mkn(e.entry);
    const auto o = p.ops();
    const std::string r = p.check([&](size_t i, size_t j) { return mmref::generic_element(o, s.m, s.k, i, j); });
    if (!r.empty()) return std::string(e.name) + ": " + r;
  }
  return "";
}

// Registered only by the ORU_MATMUL_THREADS runs of tests/matmul/CMakeLists.txt.
TEST(DISABLED_MatmulThreads, ModelBitsOnEveryThreadCount) {
  if (!threads_asked()) GTEST_SKIP() << "needs ORU_MATMUL_THREADS > 1";
  const uint64_t before = __liboru_matmul_parallel_runs.load();
  EXPECT_EQ("", run_both(1));
  EXPECT_EQ("", run_both(2));
  EXPECT_EQ(before + 16, __liboru_matmul_parallel_runs.load()) << "every call ran on the pool";
}

// A child process gets workers of its own and the same bits.
TEST(DISABLED_MatmulThreads, ChildOfForkMakesItsOwnWorkers) {
  if (!threads_asked()) GTEST_SKIP() << "needs ORU_MATMUL_THREADS > 1";
  EXPECT_EQ("", run_both(3)); // the parent's pool exists
  const auto r = oru::test::run_in_child([] {
    const uint64_t before = __liboru_matmul_parallel_runs.load();
    const bool ok = run_both(4).empty() && __liboru_matmul_parallel_runs.load() == before + 8;
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(0, r.exit_code) << "signal " << r.signal << "\n" << r.err;
}

// Without threads (in a fresh child, where the pool is still to be made) and without one part's
// scratch block, the call runs on its own thread and gives the same bits.
TEST(DISABLED_MatmulThreads, RefusedThreadsOrScratchRunOnOneThread) {
  if (!threads_asked()) GTEST_SKIP() << "needs ORU_MATMUL_THREADS > 1";
  const auto r = oru::test::run_in_child([] {
    g_fail_threads = true;
    const uint64_t before = __liboru_matmul_parallel_runs.load();
    const bool ok = run_both(5).empty() && __liboru_matmul_parallel_runs.load() == before;
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(0, r.exit_code) << "signal " << r.signal << "\n" << r.err;

  // The second part's block is refused: every block comes back and one thread does the call.
  const Shape s{37, 45, 121};
  Problem<double> p(s, mmref::TT, 6);
  const uint64_t before = __liboru_matmul_parallel_runs.load();
  g_scratch_grants = 1;
  p.call_mkn(TypeInfo<double>::entries[3].entry);
  g_scratch_grants = -1;
  EXPECT_EQ(before, __liboru_matmul_parallel_runs.load());
  EXPECT_TRUE(g_scratch_freed.load());
  const auto o = p.ops();
  EXPECT_EQ("", p.check([&](size_t i, size_t j) { return mmref::blocked_element(o, s.m, s.n, s.k, i, j); }));
}

} // namespace
