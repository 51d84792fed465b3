/* The traced test program's main unit: walks the generated routines along a path and crashes at
 * its end, then reports its stack from the signal handler.
 *
 *   prog segv|abort|module PATH DEPTH [MODULE.so]
 *
 * segv stores through a null pointer, abort calls abort(), module goes through the dlopened
 * module's routines and back before it faults. The handler prints "@@rip <pc>" (the interrupted
 * pc), "@@base <load bias> <path>" per loaded object, "@@mallocs <n> <blocks>" (allocations
 * made while the report was written, and how many of them were 592-byte frame blocks; "none"
 * when built with CRASH_PROG_SANITIZED, whose runtime owns the allocator) and then the verbose
 * report. Compiles as C and as C++. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "oru/oru.h"
#include "prog.h"

#ifdef __cplusplus
#define ORU_C extern "C"
#else
#define ORU_C
#endif

static volatile int counting, mallocs, blocks;
#ifndef CRASH_PROG_SANITIZED
ORU_C void *__libc_malloc(size_t);
ORU_C void *__libc_calloc(size_t, size_t);
ORU_C void *__libc_realloc(void *, size_t);
ORU_C void *malloc(size_t n) {
  mallocs += counting;
  blocks += counting && n == 592;
  return __libc_malloc(n);
}
ORU_C void *calloc(size_t a, size_t b) {
  mallocs += counting;
  return __libc_calloc(a, b);
}
ORU_C void *realloc(void *p, size_t n) {
  mallocs += counting;
  return __libc_realloc(p, n);
}
#endif

static char report[1 << 17];
static const char *mode;
static int depth, in_module;
static int (*module_entry)(int, unsigned);

static int show_object(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size, (void)data;
  char exe[4096] = "";
  const char *name = info->dlpi_name;
  if (!name || !*name) {
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    name = exe;
  }
  printf("@@base %lx %s\n", (unsigned long)info->dlpi_addr, name);
  return 0;
}

static void handler(int sig, siginfo_t *si, void *uc) {
  (void)sig, (void)si;
  const greg_t *regs = ((ucontext_t *)uc)->uc_mcontext.gregs;
  report[0] = 0;
  counting = 1;
  tbk_string_stack_signal(regs, report, sizeof report, 0, 0);
  counting = 0;
  printf("@@rip %lx\n", (unsigned long)regs[REG_RIP]);
  dl_iterate_phdr(show_object, NULL);
#ifdef CRASH_PROG_SANITIZED
  (void)mallocs, (void)blocks;
  printf("@@mallocs none\n");
#else
  printf("@@mallocs %d %d\n", mallocs, blocks);
#endif
  fwrite(report, 1, strlen(report), stdout);
  fflush(stdout);
  _exit(0);
}

static int crash(unsigned path) {
  if (strcmp(mode, "abort") == 0) abort();
  *(volatile int *)(uintptr_t)(path & 0) = 1;
  return 0;
}

int reach_end(unsigned path) {
  if (strcmp(mode, "module") == 0 && !in_module) {
    in_module = 1;
    return module_entry(depth / 2, path * 7 + 1) + 1;
  }
  return crash(path) + 1;
}

static int from_module(unsigned path) { return routines[path % routines_size](depth / 2, path / 2) + 1; }

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  mode = argv[1];
  const unsigned path = (unsigned)strtoul(argv[2], NULL, 0);
  depth = atoi(argv[3]);
  if (argc > 4) {
    void *h = dlopen(argv[4], RTLD_NOW);
    if (!h) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    module_entry = (int (*)(int, unsigned))dlsym(h, "module_entry");
    *(int (**)(unsigned))dlsym(h, "module_callback") = from_module;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, NULL);
  sigaction(SIGABRT, &sa, NULL);
  return routines[path % routines_size](depth, path / 7) + 3;
}
