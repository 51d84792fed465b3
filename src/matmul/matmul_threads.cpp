// Opt-in threads for MATMUL: ORU_MATMUL_THREADS=N (read once, default 1) splits C's columns over
// N threads. Every element is still computed by one thread in its one order, so the bits never
// depend on N.
//
// The workers are created on the first call that wants them and then reused; they block every
// signal, so signals keep reaching the program's own threads. One call at a time owns the pool:
// a call that finds it taken (another thread's MATMUL, or a signal handler interrupting one) or
// cannot create it runs on its own thread with the same result. After fork the child has no
// workers, and makes new ones when it first wants them.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>

#include "matmul/matmul.h"

uint64_t __liboru_matmul_thread_min_flops = uint64_t{1} << 22;
std::atomic<uint64_t> __liboru_matmul_parallel_runs{0};

namespace {

constexpr int kMaxThreads = oru::matmul::kMaxThreads;

struct Pool {
  pthread_mutex_t mu;
  pthread_cond_t wake, done;
  int workers;         // threads created and waiting
  uint64_t generation; // one per job
  oru::matmul::PartFn fn;
  void *ctx;
  int parts, pending;
  std::atomic<int> next;
};
Pool pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, nullptr, nullptr, 0,
             0, {0}};
std::atomic<bool> busy{false};
std::atomic<int> requested{0}; // 0: not read yet
bool atfork_registered = false;

// Parts are handed out one at a time to whichever thread asks first.
void take_parts(oru::matmul::PartFn fn, void *ctx, int parts) {
  for (int p; (p = pool.next.fetch_add(1, std::memory_order_relaxed)) < parts;) fn(ctx, p);
}

// A worker starts from the generation it was created in: jobs posted after that are its to join.
void *worker(void *arg) {
  uint64_t seen = reinterpret_cast<uintptr_t>(arg);
  pthread_mutex_lock(&pool.mu);
  for (;;) {
    while (pool.generation == seen) pthread_cond_wait(&pool.wake, &pool.mu);
    seen = pool.generation;
    const oru::matmul::PartFn fn = pool.fn;
    void *ctx = pool.ctx;
    const int parts = pool.parts;
    pthread_mutex_unlock(&pool.mu);
    take_parts(fn, ctx, parts);
    pthread_mutex_lock(&pool.mu);
    if (--pool.pending == 0) pthread_cond_signal(&pool.done);
  }
  return nullptr;
}

// The child of a fork has only the thread that forked: no workers, and nothing owns the pool.
void forget_pool_in_child() {
  pthread_mutex_init(&pool.mu, nullptr);
  pthread_cond_init(&pool.wake, nullptr);
  pthread_cond_init(&pool.done, nullptr);
  pool.workers = 0;
  busy.store(false, std::memory_order_relaxed);
}

// Up to `want` workers (called with the pool owned). Fewer when the system refuses some.
void create_workers(int want) {
  if (!atfork_registered) {
    if (pthread_atfork(nullptr, nullptr, forget_pool_in_child) != 0) return;
    atfork_registered = true;
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    while (pool.workers < want) {
      pthread_t t;
      if (pthread_create(&t, &attr, worker, reinterpret_cast<void *>(uintptr_t(pool.generation))) != 0) break;
      ++pool.workers;
    }
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

namespace oru::matmul {

int thread_count() {
  int n = requested.load(std::memory_order_relaxed);
  if (n == 0) {
    const char *s = getenv("ORU_MATMUL_THREADS");
    long v = 1;
    if (s != nullptr && *s != '\0') {
      char *end = nullptr;
      v = strtol(s, &end, 10);
      if (*end != '\0' || v < 1) v = 1;
    }
    n = v > kMaxThreads ? kMaxThreads : int(v);
    requested.store(n, std::memory_order_relaxed);
  }
  return n;
}

int parts_for(uint64_t flops) {
  const int n = thread_count();
  if (n == 1 || flops < __liboru_matmul_thread_min_flops * 2) return 1;
  const uint64_t most = __liboru_matmul_thread_min_flops == 0 ? uint64_t(n) : flops / __liboru_matmul_thread_min_flops;
  return most < uint64_t(n) ? int(most) : n;
}

bool run_parts(int parts, PartFn fn, void *ctx) {
  if (parts < 2 || busy.exchange(true, std::memory_order_acquire)) return false;
  if (pool.workers < parts - 1) create_workers(thread_count() - 1);
  if (pool.workers == 0) {
    busy.store(false, std::memory_order_release);
    return false;
  }
  pthread_mutex_lock(&pool.mu);
  pool.fn = fn, pool.ctx = ctx, pool.parts = parts;
  pool.next.store(0, std::memory_order_relaxed);
  pool.pending = pool.workers;
  ++pool.generation;
  pthread_cond_broadcast(&pool.wake);
  pthread_mutex_unlock(&pool.mu);
  take_parts(fn, ctx, parts);
  pthread_mutex_lock(&pool.mu);
  while (pool.pending != 0) pthread_cond_wait(&pool.done, &pool.mu);
  pthread_mutex_unlock(&pool.mu);
  __liboru_matmul_parallel_runs.fetch_add(1, std::memory_order_relaxed);
  busy.store(false, std::memory_order_release);
  return true;
}

uint64_t part_start(uint64_t n, uint64_t align, int parts, int p) {
  if (p >= parts) return n;
  const uint64_t groups = (n + align - 1) / align;
  const uint64_t g = groups * uint64_t(p) / uint64_t(parts) * align;
  return g < n ? g : n;
}

} // namespace oru::matmul
