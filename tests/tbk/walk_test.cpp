// The guarded stack walk: frames against the C library's backtrace() as the oracle, the skip
// flags, the block chain past 24 frames, the callback protocol, and the guard over signals.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "oru/oru.h"
#include "support/child_process.h"
#include "support/guard_pages.h"

extern "C" {
void tbk_signal_handler(int, siginfo_t *, void *);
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
    usr1_seen = 0;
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

TEST_F(Guarded, FaultDuringTheDisplayEndsTheWalk) {
  const oru::test::GuardPages page;
  static void *where;
  where = page.trap();
  const Actions before = current_actions();
  int calls = 0;
  EXPECT_EQ(tbk_trace_stack(
                nullptr, &calls,
                [](const tbk_frame_record *, void *user, int) {
                  if (++*static_cast<int *>(user) == 2) *static_cast<volatile int *>(where) = 1;
                  return 0;
                },
                1),
            1);
  EXPECT_EQ(calls, 2);
  EXPECT_STREQ(tbk_geterrorstring(), "No error");
  expect_same(before, current_actions());
}

TEST_F(Guarded, SignalRaisedDuringTheWalkReachesTheProgramAfterIt) {
  // Only a fault may end a walk: any other signal waits for the program's own action.
  const Actions before = current_actions();
  Recorder rec;
  rec.raise_on_call = 2;
  static int usr2_seen, seen_in_walk;
  usr2_seen = 0;
  seen_in_walk = -1;
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = [](int) { ++usr2_seen; };
  sigaction(SIGUSR2, &sa, &old);
  const int status = tbk_trace_stack_impl(
      nullptr, &rec,
      [](const tbk_frame_record *r, void *user, int skip_flag) {
        const int go = record(r, user, skip_flag);
        if (static_cast<Recorder *>(user)->frames.size() == 3) seen_in_walk = usr2_seen;
        return go;
      },
      1, 2);
  const int seen_after = usr2_seen;
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_GT(rec.frames.size(), 3u);
  EXPECT_EQ(seen_in_walk, 0);
  EXPECT_EQ(seen_after, 1);
  expect_same(before, current_actions());
}

Recorder bad_frame_rec;
int bad_frame_status;
void walk_in_bad_frame() { bad_frame_status = tbk_trace_stack(nullptr, &bad_frame_rec, record, 1); }

TEST_F(Guarded, FaultInsideTheUnwinderEndsTheCapture) {
  const oru::test::GuardPages page;
  const Actions before = current_actions();
  bad_frame_rec = {};
  fx_bad_frame(walk_in_bad_frame, page.trap());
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
    static const oru::test::GuardPages page;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {
      bad_frame_rec = {};
      fx_bad_frame(walk_in_bad_frame, page.trap());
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

TEST(Guard, SignalOnAnotherThreadReachesItsHandlerAndLeavesTheWalk) {
  // The guard's jump target lives on the walking thread's stack, and the other thread's signal is
  // none of the walk's business: the program's handler takes it there, during the walk for an
  // unguarded signal, after it for one the guard stood in for.
  struct Case {
    int sig;
    const char *want;
  };
  for (Case c :
       {Case{SIGUSR1, "status 0 more 1 in walk 1 after 1\n"}, Case{SIGTRAP, "status 0 more 1 in walk 0 after 1\n"}}) {
    const auto r = oru::test::run_in_child(
        [sig = c.sig] {
          static std::atomic<int> phase{0};
          static volatile sig_atomic_t on_other = 0;
          signal(sig, [](int) { on_other = 1; });
          std::thread other([sig] {
            while (phase.load() != 1) std::this_thread::yield();
            raise(sig);
            phase.store(2);
          });
          static int calls = 0, handled_in_walk = 0;
          const int status = tbk_trace_stack(
              nullptr, nullptr,
              [](const tbk_frame_record *, void *, int) {
                if (++calls == 2) {
                  phase.store(1);
                  while (phase.load() != 2) std::this_thread::yield();
                  handled_in_walk = on_other;
                }
                return 0;
              },
              1);
          other.join();
          printf("status %d more %d in walk %d after %d\n", status, calls > 2, handled_in_walk, (int)on_other);
        },
        20000);
    EXPECT_FALSE(r.timed_out) << c.sig;
    EXPECT_EQ(r.signal, 0) << c.sig;
    EXPECT_EQ(r.out, c.want) << c.sig;
  }
}

TEST(Guard, SignalFloodNeverBreaksAWalk) {
  const auto r = oru::test::run_in_child(
      [] {
        static volatile sig_atomic_t alarms = 0;
        signal(SIGALRM, [](int) { alarms = alarms + 1; });
        struct itimerval it = {{0, 50}, {0, 50}};
        setitimer(ITIMER_REAL, &it, nullptr);
        int ok = 0, cut = 0, other = 0;
        for (int i = 0; i < 3000; ++i) {
          Recorder rec;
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
      },
      60000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  int ok = 0, cut = 0, other = -1, alarmed = 0, restored = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d %d %d %d", &ok, &cut, &other, &alarmed, &restored), 5) << r.out;
  EXPECT_EQ(ok, 3000) << "an alarm is no fault: it waits for the end of the walk";
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(alarmed, 1);
  EXPECT_EQ(restored, 1);
}

// --- walks on several threads --------------------------------------------------------------

bool same_action(const struct sigaction &x, const struct sigaction &y) {
  constexpr int kRestorer = 0x04000000;
  if ((void *)x.sa_handler != (void *)y.sa_handler || ((x.sa_flags ^ y.sa_flags) & ~kRestorer)) return false;
  for (int m = 1; m <= 64; ++m)
    if (sigismember(&x.sa_mask, m) != sigismember(&y.sa_mask, m)) return false;
  return true;
}
bool same_mask(const sigset_t &x, const sigset_t &y) {
  for (int m = 1; m <= 64; ++m)
    if (sigismember(&x, m) != sigismember(&y, m)) return false;
  return true;
}

thread_local sigjmp_buf null_store_env;
std::atomic<int> terms{0}, null_stores{0};
int *volatile null_pointer = nullptr;
KEEP_FRAME void null_store() {
  if (sigsetjmp(null_store_env, 1) == 0) *null_pointer = 1;
}

// Every thread walks `walks` times with a mask of its own; after each walk its mask is its own again
// and every action is the program's or, while another thread walks, the guard's. Once all are done
// every action is the program's: SIGTERM reaches the program's handler and so does a null store.
std::string walk_on_threads(int threads, int walks) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = [](int) { terms.fetch_add(1); };
  sigaddset(&sa.sa_mask, SIGUSR1);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = [](int) {
    null_stores.fetch_add(1);
    siglongjmp(null_store_env, 1);
  };
  sa.sa_flags = SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  const Actions program = current_actions();
  std::atomic<int> ready{0}, bad_mask{0}, bad_action{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      sigset_t own, now;
      sigemptyset(&own);
      sigaddset(&own, SIGRTMIN + t % 8);
      if (t % 2) sigaddset(&own, SIGUSR2);
      pthread_sigmask(SIG_SETMASK, &own, nullptr);
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (int i = 0; i < walks; ++i) {
        tbk_trace_stack(
            nullptr, nullptr, [](const tbk_frame_record *, void *, int) { return 0; }, 1);
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        if (!same_mask(own, now)) bad_mask.fetch_add(1);
        for (int s = 1; s <= 64; ++s) {
          struct sigaction a;
          if (sigaction(s, nullptr, &a) != 0) continue;
          if (!same_action(a, program.a[s]) && a.sa_sigaction != tbk_signal_handler) bad_action.fetch_add(1);
        }
      }
    });
  for (auto &t : pool) t.join();
  int after = 0;
  const Actions now = current_actions();
  for (int s = 1; s <= 64; ++s) after += !same_action(now.a[s], program.a[s]);
  raise(SIGTERM);
  null_store();
  char out[128];
  snprintf(out, sizeof out, "mask %d action %d after %d term %d segv %d", bad_mask.load(), bad_action.load(), after,
           terms.load(), null_stores.load());
  return out;
}

TEST(Threads, WalksAtOnceLeaveTheProgramsActionsAndMasks) {
  for (auto [threads, walks] : {std::pair{2, 200}, std::pair{16, 20}}) {
    const auto r =
        oru::test::run_in_child([threads, walks] { printf("%s", walk_on_threads(threads, walks).c_str()); }, 60000);
    EXPECT_FALSE(r.timed_out) << threads << " threads";
    EXPECT_EQ(r.signal, 0) << threads << " threads";
    EXPECT_EQ(r.out, "mask 0 action 0 after 0 term 1 segv 1") << threads << " threads";
  }
}

TEST(Threads, ProfilingTimerDuringReportsWithModuleLookup) {
  // The report driver looks modules up with stdio, sscanf and malloc; a tick that jumped out of
  // them would leave a stream or the heap locked. Ticks must reach the program's own handler,
  // those on a walking thread once its walk is over.
  const auto r = oru::test::run_in_child(
      [] {
        static std::atomic<long> ticks{0};
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = [](int) { ticks.fetch_add(1, std::memory_order_relaxed); };
        sa.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &sa, nullptr);
        struct itimerval it = {{0, 50}, {0, 50}};
        setitimer(ITIMER_PROF, &it, nullptr);
        constexpr int kThreads = 2, kReports = 1500;
        std::atomic<int> bad{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t)
          pool.emplace_back([&] {
            for (int i = 0; i < kReports; ++i) {
              char buf[400];
              buf[0] = 0;
              const uint64_t n = tbk_string_stack_signal(nullptr, buf, sizeof buf, 1, 1);
              // Header, three rows, and the end text of a full buffer.
              if (n != sizeof buf - 1 || strncmp(buf, "Image ", 6) != 0 ||
                  !strstr(buf, "\nStack trace buffer overflow; further frames not shown.\n"))
                bad.fetch_add(1);
            }
          });
        for (auto &t : pool) t.join();
        const long during = ticks.load();
        struct itimerval off = {};
        setitimer(ITIMER_PROF, &off, nullptr);
        struct timespec cpu;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        printf("%d %ld %ld\n", bad.load(), during, cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000);
      },
      120000);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.signal, 0);
  int bad = -1;
  long ticks = 0, cpu_ms = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %ld %ld", &bad, &ticks, &cpu_ms), 3) << r.out;
  EXPECT_EQ(bad, 0);
  // The kernel counts the timer in scheduler ticks (1 to 10 ms): at least one per 50 ms of CPU.
  EXPECT_GE(ticks * 50, cpu_ms) << ticks << " ticks in " << cpu_ms << " ms";
}

} // namespace
