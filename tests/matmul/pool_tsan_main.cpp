// The MATMUL thread pool under ThreadSanitizer: jobs posted back to back from two threads at once
// (one of them finds the pool taken and runs alone), every part run exactly once per job.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "matmul/matmul.h"

namespace {

constexpr int kParts = 7, kJobs = 2000;

struct Job {
  int hits[kParts];
};

void part(void *ctx, int p) { static_cast<Job *>(ctx)->hits[p] += 1; }

std::atomic<int> g_bad{0}, g_alone{0};

void *poster(void *) {
  for (int j = 0; j < kJobs; ++j) {
    Job job{};
    if (!oru::matmul::run_parts(kParts, part, &job)) {
      g_alone.fetch_add(1);
      for (int p = 0; p < kParts; ++p) part(&job, p);
    }
    for (int p = 0; p < kParts; ++p)
      if (job.hits[p] != 1) g_bad.fetch_add(1);
  }
  return nullptr;
}

} // namespace

int main() {
  setenv("ORU_MATMUL_THREADS", "4", 1);
  if (oru::matmul::thread_count() != 4) return 2;
  pthread_t t[2];
  for (pthread_t &x : t) pthread_create(&x, nullptr, poster, nullptr);
  for (pthread_t &x : t) pthread_join(x, nullptr);
  printf("%d jobs, %d run alone, %d wrong\n", 2 * kJobs, g_alone.load(), g_bad.load());
  return g_bad.load() == 0 ? 0 : 1;
}
