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
extern std::atomic<bool> g_scratch_freed;      // the last block granted came back
extern std::atomic<bool> g_fail_threads;       // pthread_create fails

} // namespace mmtest
