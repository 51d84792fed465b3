// The library's scratch blocks and threads as a test sees them: every request of a blocked call's
// size (the test links with --wrap=malloc, --wrap=free, --wrap=pthread_create) is watched and can
// be refused.
#pragma once
#include <stddef.h>

#include <atomic>

namespace mmtest {

inline constexpr size_t kScratchMin = 0x3F300; // the smallest scratch block
extern std::atomic<bool> g_fail_scratch;       // refuse every scratch block
extern std::atomic<int> g_scratch_grants;      // >= 0: grant that many more, then refuse one
extern std::atomic<size_t> g_last_scratch_size;
extern std::atomic<bool> g_scratch_freed; // the last block granted came back
extern std::atomic<bool> g_fail_threads;  // pthread_create fails
extern std::atomic<size_t> g_watch_min;   // requests from this size on are watched

// For its lifetime (when on), every allocation of the calling code is watched and refused.
struct BufferRefusal {
  bool on;
  explicit BufferRefusal(bool refuse) : on(refuse) {
    if (!on) return;
    g_last_scratch_size = 0;
    g_watch_min = 1;
    g_fail_scratch = true;
  }
  ~BufferRefusal() {
    if (!on) return;
    g_fail_scratch = false;
    g_watch_min = kScratchMin;
  }
};

} // namespace mmtest
