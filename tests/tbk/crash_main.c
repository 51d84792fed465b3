/* A traced program that crashes on purpose and reports its stack from the signal handler.
 *
 *   crash_main segv|fpe|abort|deep|library verbose|table [skip_given [buffer_size [skip]]]
 *
 * (with skip, the report driver is called with that skip count). Prints one line
 * "@@at <outer> <middle> <leaf> <deep> <deep_last>" with the fixture's frame addresses (leaf: the
 * one that crashes), one line "@@count <result> <error text>", one line "@@bt" with the C library's
 * backtrace() from the handler on (pc=module per frame, module by dladdr), then the report. Built as a non-PIE and a
 * PIE executable with the fixture linked in, and (TBK_DLOPEN) with the fixture in a shared
 * object loaded by dlopen from the path in TBK_FIXTURE_SO. With TBK_UNLINK_SELF in the environment
 * it first removes its own file (argv[0]), so the report has to do without the file's name. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static void handler(int sig, siginfo_t *si, void *uc) {
  (void)sig, (void)si;
  const void *ctx = ((ucontext_t *)uc)->uc_mcontext.gregs;
  report[0] = 0;
  const uint64_t n = skip == -100
                         ? tbk_string_stack_signal(ctx, report, buffer_size, table_form, skip_given)
                         : tbk_string_stack_signal_impl(ctx, report, buffer_size, table_form, skip_given, skip);
  printf("@@at %lx %lx %lx %lx %lx\n", (unsigned long)at[0], (unsigned long)at[1], (unsigned long)at[2],
         (unsigned long)at[3], (unsigned long)at[4]);
  printf("@@count %lu %s\n", (unsigned long)n, tbk_geterrorstring());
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
  _exit(0);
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
  sa.sa_flags = SA_SIGINFO;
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
  return 3;
}
