/* Gives the process the forced unwind of the system unwinder, and no _Unwind_Backtrace, by
 * defining the three entry points the traceback needs for it over a privately loaded copy. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unwind.h>

static _Unwind_Reason_Code (*forced)(struct _Unwind_Exception *, _Unwind_Stop_Fn, void *);
static _Unwind_Ptr (*get_ip)(struct _Unwind_Context *);
static _Unwind_Ptr (*get_region_start)(struct _Unwind_Context *);

__attribute__((constructor)) static void load_unwinder(void) {
  void *h = dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!h) abort();
  forced =
      (_Unwind_Reason_Code(*)(struct _Unwind_Exception *, _Unwind_Stop_Fn, void *))dlsym(h, "_Unwind_ForcedUnwind");
  get_ip = (_Unwind_Ptr(*)(struct _Unwind_Context *))dlsym(h, "_Unwind_GetIP");
  get_region_start = (_Unwind_Ptr(*)(struct _Unwind_Context *))dlsym(h, "_Unwind_GetRegionStart");
}

_Unwind_Reason_Code _Unwind_ForcedUnwind(struct _Unwind_Exception *e, _Unwind_Stop_Fn stop, void *arg) {
  return forced(e, stop, arg);
}
_Unwind_Ptr _Unwind_GetIP(struct _Unwind_Context *c) { return get_ip(c); }
_Unwind_Ptr _Unwind_GetRegionStart(struct _Unwind_Context *c) { return get_region_start(c); }
