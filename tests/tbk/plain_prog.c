/* A C program linked with nothing but the library (no unwinder, nothing exported), whose
 * routines are static functions and main: it crashes and reports from its SIGSEGV handler.
 * Prints "@@main <address of main>", then the verbose report. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "oru/oru.h"

static char report[1 << 16];
int main(void);

static void handler(int sig, siginfo_t *si, void *uc) {
  (void)sig, (void)si;
  tbk_string_stack_signal(((ucontext_t *)uc)->uc_mcontext.gregs, report, sizeof report, 0, 0);
  printf("@@main %lx\n%s", (unsigned long)&main, report);
  fflush(stdout);
  _exit(0);
}

static int *volatile nowhere;
/* Neither inlined nor reached by a tail call, so that each keeps its frame. */
static __attribute__((noinline)) void crash_here(void) {
  *nowhere = 1;
  __asm__ volatile("");
}
static __attribute__((noinline)) void middle_static(void) {
  crash_here();
  __asm__ volatile("");
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, NULL);
  middle_static();
  return 3;
}
