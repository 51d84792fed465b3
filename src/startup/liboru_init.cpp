// The library's only initialiser of its own: everything that library code reads on every call is
// settled here, before any code of the program can call it.
#include "mem/fast_mem_ops.h"
#include "rtc/stacksecurity.h"
#include "tbk/tbk_init.h"

__attribute__((constructor)) static void liboru_init() {
  __liboru_security_cookie_setup(); // stack-protected code may run as soon as this returns
  __liboru_mem_init();              // cache table, copy and fill thresholds
  __liboru_tbk_bind_unwinder();     // before any code of the program, so no signal handler does it
}
