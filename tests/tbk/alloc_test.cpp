// What a walk allocates, with malloc replaced by a recorder: nothing for up to 24 frames, one
// 592-byte block per further 24, each freed before the walk returns; a walk whose block cannot be
// allocated ends as if interrupted, with the frames found so far; and a whole report from a fault
// handler, with module lookup and .trace lines, allocates nothing else.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <ucontext.h>

#include "oru/oru.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void fx_deep(int n, void (*fn)(void));
void fx_leaf_segv(void);
}

namespace {
bool recording = false, refuse = false;
int mallocs = 0, frees = 0, other_sizes = 0;
} // namespace

extern "C" {
void *malloc(size_t n) {
  if (recording) {
    ++mallocs;
    other_sizes += n != 592;
    if (refuse) return nullptr;
  }
  return __libc_malloc(n);
}
void free(void *p) {
  if (recording && p) ++frees;
  __libc_free(p);
}
void *calloc(size_t a, size_t b) {
  if (recording) ++mallocs, ++other_sizes;
  return __libc_calloc(a, b);
}
void *realloc(void *p, size_t n) {
  if (recording) ++mallocs, ++other_sizes;
  return __libc_realloc(p, n);
}
}

namespace {

int frames_seen;
int count(const tbk_frame_record *, void *, int) {
  ++frames_seen;
  return 0;
}
int walk_status;
void walk() {
  frames_seen = 0;
  mallocs = frees = other_sizes = 0;
  recording = true;
  walk_status = tbk_trace_stack(nullptr, nullptr, count, 1);
  recording = false;
}

TEST(WalkAllocation, OneBlockPerTwentyFourFramesBeyondTheFirst) {
  walk(); // the unwinder's own first-use set-up is not the walk's
  for (int depth : {1, 10, 30, 60}) {
    fx_deep(depth, walk);
    ASSERT_EQ(walk_status, 0);
    const int extra_blocks = frames_seen <= 24 ? 0 : (frames_seen - 1) / 24;
    EXPECT_EQ(mallocs, extra_blocks) << frames_seen << " frames";
    EXPECT_EQ(frees, extra_blocks);
    EXPECT_EQ(other_sizes, 0);
  }
}

TEST(WalkAllocation, RefusedBlockEndsTheWalkWithTheFramesFound) {
  walk();
  refuse = true;
  fx_deep(40, walk);
  refuse = false;
  EXPECT_EQ(walk_status, 1);
  EXPECT_EQ(frames_seen, 24);
  EXPECT_EQ(mallocs, 1);
  EXPECT_STREQ(tbk_geterrorstring(), "No error");
}

// The report from the handler of a fault in the fixture's traced leaf. It runs on a thread of its
// own, whose stack is shallow enough that fx_deep's depth decides whether the walk needs a block.
char report[1 << 16];
sigjmp_buf after_report;
int report_depth;
void report_fault(int, siginfo_t *, void *uc) {
  report[0] = 0;
  mallocs = frees = other_sizes = 0;
  recording = true;
  tbk_string_stack_signal(((ucontext_t *)uc)->uc_mcontext.gregs, report, sizeof report, 0, 0);
  recording = false;
  siglongjmp(after_report, 1);
}
void *fault_thread(void *) {
  if (sigsetjmp(after_report, 1) == 0) fx_deep(report_depth, fx_leaf_segv);
  return nullptr;
}

TEST(ReportAllocation, FaultHandlerReportWithLinesAllocatesOnlyFrameBlocks) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = report_fault;
  sa.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);
  // The first report of the process: nothing may have been set up by an earlier one.
  for (int depth : {0, 40}) {
    report_depth = depth;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, fault_thread, nullptr), 0);
    pthread_join(t, nullptr);
    EXPECT_NE(strstr(report, "Routine name:  LEAF_SEGV_ROUTINE_20\nSource file:   /abs/path/leaf.f90\n"
                             "Line number:   100042\n"),
              nullptr)
        << report;
    EXPECT_EQ(other_sizes, 0) << "depth " << depth;
    EXPECT_EQ(mallocs, frees);
    if (depth == 0) EXPECT_EQ(mallocs, 0);
    else EXPECT_GE(mallocs, 1) << "a walk this deep needs a further block";
  }
  sigaction(SIGSEGV, &old, nullptr);
}

} // namespace
