/* Which shared object served this program's __float128 operations. The compiler emits the calls;
 * taking the routines' addresses binds through the same symbol lookup. Exits 1 unless every one of
 * them lies in an object whose file name contains argv[1]. Also built as C++ (resolved.cpp). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "f128_names.h"


int main(int argc, char **argv) {
  if (argc != 2) return 2;
  /* The operations themselves, so the program needs the routines as compiled code does. */
  volatile double d = 3.0;
  volatile int n = 7;
  volatile __float128 x = d; /* __extenddftf2 */
  x = x * x + x / (__float128)n; /* __multf3, __addtf3, __floatsitf, __divtf3 */
  if (!(x < 10)) return 3;       /* __lttf2 */
  if ((int)x != 9 || (double)x < 9.4 || (double)x > 9.5) return 3; /* __fixtfsi, __trunctfdf2 */

  const struct {
    const char *name;
    void *address;
  } used[] = {{"__addtf3", (void *)__addtf3},           {"__multf3", (void *)__multf3},
              {"__divtf3", (void *)__divtf3},           {"__lttf2", (void *)__lttf2},
              {"__extenddftf2", (void *)__extenddftf2}, {"__trunctfdf2", (void *)__trunctfdf2},
              {"__fixtfsi", (void *)__fixtfsi},         {"__floatsitf", (void *)__floatsitf}};
  int status = 0;
  for (unsigned i = 0; i < sizeof used / sizeof used[0]; ++i) {
    Dl_info info;
    const char *file = dladdr(used[i].address, &info) && info.dli_fname ? info.dli_fname : "?";
    const int ok = strstr(file, argv[1]) != NULL;
    printf("%s %s %s\n", used[i].name, file, ok ? "ok" : "WRONG");
    status |= !ok;
  }
  return status;
}
