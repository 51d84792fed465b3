// The guarded stack walk: frames against the C library's backtrace() as the oracle, the skip
// flags, the block chain past 24 frames, the callback protocol, and the guard over signals.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "oru/oru.h"
#include "startup/child_process.h"

extern "C" {
void fx_deep(int n, void (*fn)(void));
extern char fx_deep_at[], fx_deep_last_at[], fx_bad_frame_at[];
void fx_bad_frame(void (*fn)(void), void *where);
}

namespace {

struct Recorder {
  std::vector<tbk_frame_record> frames;
  std::vector<int> skips;
  int stop_on_call = 0; // 1-based call that returns stop_code
  int stop_code = 0;
  int raise_on_call = 0; // 1-based call that raises SIGUSR2
};

int record(const tbk_frame_record *r, void *user, int skip_flag) {
  Recorder *rec = static_cast<Recorder *>(user);
  rec->frames.push_back(*r);
  rec->skips.push_back(skip_flag);
  const int call = (int)rec->frames.size();
  if (call == rec->raise_on_call) raise(SIGUSR2);
  return call == rec->stop_on_call ? rec->stop_code : 0;
}

#define KEEP_FRAME __attribute__((noinline, optimize("no-optimize-sibling-calls")))

struct Walk {
  int status;
  Recorder rec;
  std::vector<void *> oracle;
};

KEEP_FRAME Walk walk_here(int skip_given, Recorder rec = {}) {
  Walk w;
  w.oracle.resize(128);
  w.oracle.resize(backtrace(w.oracle.data(), 128));
#if defined(__SANITIZE_ADDRESS__)
  w.oracle.erase(w.oracle.begin()); // the sanitizer's own backtrace() adds its interceptor's frame
#endif
  w.status = tbk_trace_stack(nullptr, &rec, record, skip_given);
  w.rec = rec;
  asm volatile("" ::: "memory");
  return w;
}

// Two return addresses inside the same function (the one just before each, by its unwind entry).
bool same_function(uint64_t a, const void *b) {
  void *fa = _Unwind_FindEnclosingFunction((void *)(a - 1));
  return fa && fa == _Unwind_FindEnclosingFunction((void *)((uintptr_t)b - 1));
}

TEST(Walk, FramesMatchTheLibraryBacktrace) {
  const Walk w = walk_here(1);
  ASSERT_EQ(w.status, 0);
  const auto &f = w.rec.frames;
  ASSERT_GT(f.size(), 4u);
  // Ours: the walk, tbk_trace_stack, walk_here, its callers...; the oracle: walk_here, callers...
  EXPECT_TRUE(same_function(f[2].pc, w.oracle[0]));
  size_t compared = 0;
  for (size_t i = 1; i < w.oracle.size() && i + 2 < f.size(); ++i, ++compared)
    EXPECT_EQ(f[i + 2].pc, (uint64_t)w.oracle[i]) << i;
  EXPECT_GE(compared + 2, w.oracle.size());
}

TEST(Walk, RecordsChainAndEndWithZero) {
  const Walk w = walk_here(1);
  const auto &f = w.rec.frames;
  ASSERT_GT(f.size(), 3u);
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    EXPECT_EQ(tbk_getRetAddr(&f[i]), tbk_getPC(&f[i + 1])) << i;
    EXPECT_EQ(tbk_getFramePtr(&f[i]), 0u);
    EXPECT_EQ(f[i].frame_ptr, 0u);
  }
  EXPECT_EQ(f.back().pc, 0u) << "the unwinder's end of stack";
  EXPECT_EQ(f.back().ret_addr, 0u);
  EXPECT_EQ(f[f.size() - 2].ret_addr, 0u);
  EXPECT_STREQ(tbk_geterrorstring(), "No error");
}

TEST(Walk, SkipFlagsInPlainMode) {
  struct Case {
    int skip_given, skip, flagged;
  };
  for (Case c : {Case{1, 2, 2}, Case{0, 2, 5}, Case{1, 0, 0}, Case{1, 7, 7}, Case{0, 0, 5}}) {
    Recorder rec;
    ASSERT_EQ(tbk_trace_stack_impl(nullptr, &rec, record, c.skip_given, c.skip), 0);
    ASSERT_GT(rec.skips.size(), size_t(c.flagged));
    for (size_t i = 0; i < rec.skips.size(); ++i)
      EXPECT_EQ(rec.skips[i], i < size_t(c.flagged) ? 1 : 0)
          << "given " << c.skip_given << " skip " << c.skip << " frame " << i;
  }
  // The wrapper adds one frame of its own, which its skip of 2 accounts for: the first frame
  // shown is the caller's, the one just past the call of the wrapper.
  const Walk w = walk_here(1);
  size_t first = 0;
  while (w.rec.skips[first]) ++first;
  EXPECT_EQ(first, 2u);
  EXPECT_TRUE(same_function(w.rec.frames[first].pc, w.oracle[0]));
}

TEST(Walk, CallbackStops) {
  Recorder full;
  full.stop_on_call = 3;
  full.stop_code = -2;
  EXPECT_EQ(tbk_trace_stack(nullptr, &full, record, 1), 7);
  EXPECT_EQ(full.frames.size(), 3u);
  Recorder quiet;
  quiet.stop_on_call = 3;
  quiet.stop_code = -1;
  EXPECT_EQ(tbk_trace_stack(nullptr, &quiet, record, 1), 0);
  EXPECT_EQ(quiet.frames.size(), 3u);
  Recorder other;
  other.stop_on_call = 2;
  other.stop_code = 5; // anything but -1 and -2 goes on
  EXPECT_EQ(tbk_trace_stack(nullptr, &other, record, 1), 0);
  EXPECT_GT(other.frames.size(), 3u);
}

Walk deep_walk;
void walk_from_deep() { deep_walk = walk_here(1); }

TEST(Walk, DeepStacksContinueInFurtherBlocks) {
  for (int depth : {20, 30, 60}) {
    fx_deep(depth, walk_from_deep);
    const auto &f = deep_walk.rec.frames;
    ASSERT_EQ(deep_walk.status, 0);
    int inner = 0, last = 0;
    for (const auto &r : f) {
      inner += r.pc == (uint64_t)fx_deep_at;
      last += r.pc == (uint64_t)fx_deep_last_at;
    }
    EXPECT_EQ(inner, depth);
    EXPECT_EQ(last, 1);
    ASSERT_GT(f.size(), size_t(depth + 4));
    for (size_t i = 0; i + 1 < f.size(); ++i)
      EXPECT_EQ(f[i].ret_addr, f[i + 1].pc) << "depth " << depth << " frame " << i;
    // Past the oracle's own first frame, every frame the library's backtrace sees is ours too.
    for (size_t i = 1; i < deep_walk.oracle.size(); ++i) EXPECT_EQ(f[i + 2].pc, (uint64_t)deep_walk.oracle[i]);
  }
}

// --- the guard ----------------------------------------------------------------------------

int usr1_seen = 0;
void usr1_handler(int) { ++usr1_seen; }

struct Actions {
  struct sigaction a[65];
  sigset_t mask;
};
Actions current_actions() {
  Actions s;
  memset(&s, 0, sizeof s);
  for (int i = 1; i <= 64; ++i) sigaction(i, nullptr, &s.a[i]);
  sigprocmask(SIG_SETMASK, nullptr, &s.mask);
  return s;
}
void expect_same(const Actions &x, const Actions &y) {
  for (int i = 1; i <= 64; ++i) {
    EXPECT_EQ((void *)x.a[i].sa_handler, (void *)y.a[i].sa_handler) << "signal " << i;
    // The C library marks every action it sets with its own restorer; an untouched one lacks it.
    constexpr int kRestorer = 0x04000000;
    EXPECT_EQ(x.a[i].sa_flags & ~kRestorer, y.a[i].sa_flags & ~kRestorer) << "signal " << i;
    for (int m = 1; m <= 64; ++m) {
      EXPECT_EQ(sigismember(&x.a[i].sa_mask, m), sigismember(&y.a[i].sa_mask, m)) << "signal " << i << " mask " << m;
      if (i == 1) {
        EXPECT_EQ(sigismember(&x.mask, m), sigismember(&y.mask, m)) << "process mask " << m;
      }
    }
  }
}

struct Guarded : ::testing::Test {
  struct sigaction old_usr1;
  void SetUp() override {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = usr1_handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, &old_usr1);
  }
  void TearDown() override { sigaction(SIGUSR1, &old_usr1, nullptr); }
};

TEST_F(Guarded, ActionsAreRestoredAfterANormalWalk) {
  const Actions before = current_actions();
  Recorder rec;
  ASSERT_EQ(tbk_trace_stack(nullptr, &rec, record, 1), 0);
  expect_same(before, current_actions());
  raise(SIGUSR1);
  EXPECT_EQ(usr1_seen, 1) << "the program's own handler is back";
}

TEST_F(Guarded, SignalDuringTheDisplayEndsTheWalk) {
  const Actions before = current_actions();
  Recorder rec;
  rec.raise_on_call = 2;
  EXPECT_EQ(tbk_trace_stack(nullptr, &rec, record, 1), 1);
  EXPECT_EQ(rec.frames.size(), 2u);
  EXPECT_STREQ(tbk_geterrorstring(), "No error");
  expect_same(before, current_actions());
}

Recorder bad_frame_rec;
int bad_frame_status;
void walk_in_bad_frame() { bad_frame_status = tbk_trace_stack(nullptr, &bad_frame_rec, record, 1); }

struct GuardPage {
  void *p;
  GuardPage() { p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
  ~GuardPage() { munmap(p, 4096); }
};

TEST_F(Guarded, FaultInsideTheUnwinderEndsTheCapture) {
  GuardPage page;
  ASSERT_NE(page.p, MAP_FAILED);
  const Actions before = current_actions();
  bad_frame_rec = {};
  fx_bad_frame(walk_in_bad_frame, page.p);
  EXPECT_EQ(bad_frame_status, 1);
  // The frames found before the fault are still handed out, up to the damaged one.
  ASSERT_FALSE(bad_frame_rec.frames.empty());
  EXPECT_EQ(bad_frame_rec.frames.back().pc, (uint64_t)fx_bad_frame_at);
  EXPECT_EQ(bad_frame_rec.frames.back().ret_addr, 0u);
  EXPECT_STREQ(tbk_geterrorstring(), "No error");
  expect_same(before, current_actions());
}

TEST(Guard, FaultDuringAWalkInsideAFaultHandlerIsCaught) {
  // The handler runs with SIGSEGV blocked; a fault the guard did not let through would kill.
  const auto r = oru::test::run_in_child([] {
    static GuardPage page;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {
      bad_frame_rec = {};
      fx_bad_frame(walk_in_bad_frame, page.p);
      printf("status %d frames %d\n", bad_frame_status, (int)bad_frame_rec.frames.size());
      fflush(stdout);
      _exit(0);
    };
    sigaction(SIGSEGV, &sa, nullptr);
    raise(SIGSEGV);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out.substr(0, 9), "status 1 ");
}

TEST(Guard, SignalOnAnotherThreadEndsTheWalkOnItsOwnThread) {
  // The guard's jump target lives on the walking thread's stack: a signal handled on another
  // thread must not jump there, yet it still ends the walk, which goes on to restore the actions.
  const auto r = oru::test::run_in_child([] {
    static std::atomic<int> phase{0};
    static volatile sig_atomic_t usr1_before = 0;
    signal(SIGUSR1, [](int) { usr1_before = 1; });
    std::thread other([] {
      while (phase.load() != 1) std::this_thread::yield();
      raise(SIGUSR1); // handled on this thread, while the walk is displaying
      phase.store(2);
    });
    static int calls = 0;
    const int status = tbk_trace_stack(
        nullptr, nullptr,
        [](const tbk_frame_record *, void *, int) {
          if (++calls == 2) {
            phase.store(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (phase.load() != 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          }
          return 0;
        },
        1);
    other.join();
    struct sigaction now;
    sigaction(SIGUSR1, nullptr, &now);
    printf("status %d calls %d phase %d usr1 %d restored %d\n", status, calls, phase.load(), (int)usr1_before,
           now.sa_handler != SIG_DFL && !(now.sa_flags & SA_SIGINFO));
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "status 1 calls 2 phase 2 usr1 0 restored 1\n");
}

TEST(Guard, SignalFloodNeverBreaksAWalk) {
  const auto r = oru::test::run_in_child([] {
    static volatile sig_atomic_t alarms = 0;
    signal(SIGALRM, [](int) { alarms = alarms + 1; });
    struct itimerval it = {{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &it, nullptr);
    int ok = 0, cut = 0, other = 0;
    for (int i = 0; i < 3000; ++i) {
      Recorder rec; // no allocation inside the walk: a signal there would leave the heap locked
      rec.frames.reserve(512);
      rec.skips.reserve(512);
      const int s = tbk_trace_stack(nullptr, &rec, record, 1);
      (s == 0 ? ok : s == 1 ? cut : other)++;
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    struct sigaction now;
    sigaction(SIGALRM, nullptr, &now);
    printf("%d %d %d %d %d\n", ok, cut, other, alarms > 0, now.sa_handler != SIG_DFL);
  });
  EXPECT_EQ(r.signal, 0);
  int ok = 0, cut = 0, other = -1, alarmed = 0, restored = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d %d %d %d", &ok, &cut, &other, &alarmed, &restored), 5) << r.out;
  EXPECT_EQ(ok + cut, 3000);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(alarmed, 1);
  EXPECT_EQ(restored, 1);
}

} // namespace
