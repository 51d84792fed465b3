// What a walk allocates, with malloc replaced by a recorder: nothing for up to 24 frames, one
// 592-byte block per further 24, each freed before the walk returns; and a walk whose block
// cannot be allocated ends as if interrupted, with the frames found so far.
#include <gtest/gtest.h>
#include <stddef.h>

#include "oru/oru.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void fx_deep(int n, void (*fn)(void));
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
void *calloc(size_t a, size_t b) { return __libc_calloc(a, b); }
void *realloc(void *p, size_t n) { return __libc_realloc(p, n); }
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

} // namespace
