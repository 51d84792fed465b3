#include "alloc_watch.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

namespace mmtest {
std::atomic<bool> g_fail_scratch{false};
std::atomic<int> g_scratch_grants{-1};
std::atomic<size_t> g_last_scratch_size{0};
std::atomic<bool> g_scratch_freed{false};
std::atomic<bool> g_fail_threads{false};
std::atomic<size_t> g_watch_min{kScratchMin};
namespace {
std::atomic<void *> g_last_scratch{nullptr};
}
} // namespace mmtest

using namespace mmtest;

extern "C" void *__real_malloc(size_t);
extern "C" void __real_free(void *);
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

extern "C" void *__wrap_malloc(size_t n) {
  if (n < g_watch_min) return __real_malloc(n);
  g_last_scratch_size = n;
  bool refuse = g_fail_scratch;
  if (!refuse && g_scratch_grants.load() >= 0) refuse = g_scratch_grants.fetch_sub(1) == 0;
  void *p = refuse ? nullptr : __real_malloc(n);
  g_last_scratch = p;
  g_scratch_freed = false;
  return p;
}
extern "C" void __wrap_free(void *p) {
  if (p != nullptr && p == g_last_scratch) g_scratch_freed = true;
  __real_free(p);
}
extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  if (g_fail_threads) return EAGAIN;
  return __real_pthread_create(t, attr, fn, arg);
}
