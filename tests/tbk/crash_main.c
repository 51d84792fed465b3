/* A traced program that crashes on purpose and reports its stack from the signal handler.
 *
 *   crash_main segv|fpe|abort|deep|library|overflow verbose|table [skip_given [buffer_size [skip]]]
 *
 * (with skip, the report driver is called with that skip count). Prints one line
 * "@@at <outer> <middle> <leaf> <deep> <deep_last>" with the fixture's frame addresses (leaf: the
 * one that crashes), one line "@@count <result> <error text>", one line "@@bt" with the C library's
 * backtrace() from the printing function on (pc=module per frame, module by dladdr), then the
 * report. Built as a non-PIE and a PIE executable with the fixture linked in, and (TBK_DLOPEN)
 * with the fixture in a shared object loaded by dlopen from the path in TBK_FIXTURE_SO. With
 * TBK_UNLINK_SELF in the environment it first removes its own file (argv[0]), so the report has to
 * do without the file's name.
 * "overflow" overflows a thread's stack and reports from the handler on an alternate signal stack
 * of the smallest size the header states. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "oru/oru.h"

typedef void (*chain_fn)(void (*)(void));
typedef void (*deep_fn)(int, void (*)(void));
static chain_fn outer;
static deep_fn deep;
static void (*leaf_segv)(void), (*leaf_fpe)(void), (*leaf_abort)(void);
static const char *at[7];

#ifdef TBK_DLOPEN
static void bind_fixture(void) {
  void *h = dlopen(TBK_FIXTURE_SO, RTLD_NOW);
  if (!h) {
    fprintf(stderr, "%s\n", dlerror());
    exit(2);
  }
  outer = (chain_fn)dlsym(h, "fx_outer");
  deep = (deep_fn)dlsym(h, "fx_deep");
  leaf_segv = (void (*)(void))dlsym(h, "fx_leaf_segv");
  leaf_fpe = (void (*)(void))dlsym(h, "fx_leaf_fpe");
  leaf_abort = (void (*)(void))dlsym(h, "fx_leaf_abort");
  const char *names[7] = {"fx_outer_at",     "fx_middle_at",   "fx_leaf_segv_at", "fx_deep_at",
                          "fx_deep_last_at", "fx_leaf_fpe_at", "fx_leaf_abort_at"};
  for (int i = 0; i < 7; ++i) at[i] = (const char *)dlsym(h, names[i]);
}
#else
void fx_outer(void (*)(void));
void fx_deep(int, void (*)(void));
void fx_leaf_segv(void), fx_leaf_fpe(void), fx_leaf_abort(void);
extern char fx_outer_at[], fx_middle_at[], fx_leaf_segv_at[], fx_deep_at[], fx_deep_last_at[], fx_leaf_fpe_at[],
    fx_leaf_abort_at[];
static void bind_fixture(void) {
  outer = fx_outer;
  deep = fx_deep;
  leaf_segv = fx_leaf_segv;
  leaf_fpe = fx_leaf_fpe;
  leaf_abort = fx_leaf_abort;
  at[0] = fx_outer_at, at[1] = fx_middle_at, at[2] = fx_leaf_segv_at, at[3] = fx_deep_at, at[4] = fx_deep_last_at;
  at[5] = fx_leaf_fpe_at, at[6] = fx_leaf_abort_at;
}
#endif

/* A fault inside the library itself: the walk has to get through the library's own frame to
 * reach the traced ones. */
void *_zyrel_fast_memset(void *, int, size_t);
static volatile int after_library;
static void crash_in_library(void) {
  _zyrel_fast_memset((void *)16, 1, 100);
  after_library = 1;
}

static char report[1 << 17];
static int table_form, skip_given, skip = -100;
static size_t buffer_size = sizeof report;

static uint64_t report_count;

/* Kept out of the handler's own frame, which the report shares the (alternate) stack with. */
static __attribute__((noinline)) void print_results(void) {
  printf("@@at %lx %lx %lx %lx %lx\n", (unsigned long)at[0], (unsigned long)at[1], (unsigned long)at[2],
         (unsigned long)at[3], (unsigned long)at[4]);
  printf("@@count %lu %s\n", (unsigned long)report_count, tbk_geterrorstring());
  void *bt[256];
  const int frames = backtrace(bt, 256);
  printf("@@bt");
  for (int i = 0; i < frames; ++i) {
    Dl_info dl;
    const char *file = dladdr(bt[i], &dl) && dl.dli_fname ? dl.dli_fname : "?";
    const char *slash = strrchr(file, '/');
    printf(" %lx=%s", (unsigned long)bt[i], slash ? slash + 1 : file);
  }
  printf("\n");
  fwrite(report, 1, strlen(report), stdout);
  fflush(stdout);
}

static void handler(int sig, siginfo_t *si, void *uc) {
  (void)sig, (void)si;
  const void *ctx = ((ucontext_t *)uc)->uc_mcontext.gregs;
  report[0] = 0;
  report_count = skip == -100 ? tbk_string_stack_signal(ctx, report, buffer_size, table_form, skip_given)
                              : tbk_string_stack_signal_impl(ctx, report, buffer_size, table_form, skip_given, skip);
  print_results();
  _exit(0);
}

/* Every frame stays: the sum is taken after the call. */
static volatile int keep_going = 1;
static __attribute__((noinline)) int recurse(int n) {
  volatile char pad[64];
  pad[n % 64] = (char)n;
  return keep_going ? recurse(n + 1) + pad[n % 64] : 0;
}

/* The alternate stack is exactly the stated minimum, with an inaccessible page below it: a report
 * that needed more would fault there instead of writing over other memory. */
static void *overflow_thread(void *arg) {
  (void)arg;
  char *m = mmap(NULL, 4096 + TBK_MIN_SIGALTSTACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m, 4096, PROT_NONE) != 0) exit(4);
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = m + 4096;
  ss.ss_size = TBK_MIN_SIGALTSTACK_SIZE;
  if (sigaltstack(&ss, NULL) != 0) exit(4);
  recurse(0);
  return NULL;
}

static void overflow(void) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  if (pthread_create(&t, &attr, overflow_thread, NULL) != 0) exit(4);
  pthread_join(t, NULL);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  bind_fixture();
  if (getenv("TBK_UNLINK_SELF") && unlink(argv[0]) != 0) return 4;
  table_form = strcmp(argv[2], "table") == 0;
  if (argc > 3) skip_given = atoi(argv[3]);
  if (argc > 4) buffer_size = (size_t)atol(argv[4]);
  if (argc > 5) skip = atoi(argv[5]);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, NULL);
  sigaction(SIGFPE, &sa, NULL);
  sigaction(SIGABRT, &sa, NULL);
  if (strcmp(argv[1], "segv") == 0) outer(leaf_segv);
  if (strcmp(argv[1], "fpe") == 0) {
    at[2] = at[5];
    outer(leaf_fpe);
  }
  if (strcmp(argv[1], "abort") == 0) {
    at[2] = at[6];
    outer(leaf_abort);
  }
  if (strcmp(argv[1], "deep") == 0) deep(30, leaf_segv);
  if (strcmp(argv[1], "library") == 0) outer(crash_in_library);
  if (strcmp(argv[1], "overflow") == 0) overflow();
  return 3;
}
