// The system unwinder's entry points the walk calls. A program that links the unwinder (every C++
// or Fortran program, a C program linked with it) resolves the weak references at load; a plain C
// program has none, so the library's load-time initialiser binds them from the unwinder's shared
// object, loading it privately when no one has. This happens at load and never in a walk: the
// loader takes locks and allocates, and a walk runs in signal handlers.
#include "tbk/tbk_internal.h"

namespace oru::tbk {

// Constant-initialised from the weak references: a program's own unwinder (or one of its own
// making, such as a forced unwind alone) always wins.
Unwinder unwinder = {_Unwind_Backtrace, _Unwind_ForcedUnwind, _Unwind_GetIP, _Unwind_GetRegionStart};

bool bind_unwinder(Unwinder *u, const char *soname) {
  if (u->forced_unwind) return true;
  if (!dlopen || !dlsym) return false;
  void *h = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  // The handle stays open for the life of the process: the walk may run until its very end.
  Unwinder found;
  found.backtrace = reinterpret_cast<decltype(found.backtrace)>(dlsym(h, "_Unwind_Backtrace"));
  found.forced_unwind = reinterpret_cast<decltype(found.forced_unwind)>(dlsym(h, "_Unwind_ForcedUnwind"));
  found.get_ip = reinterpret_cast<decltype(found.get_ip)>(dlsym(h, "_Unwind_GetIP"));
  found.get_region_start = reinterpret_cast<decltype(found.get_region_start)>(dlsym(h, "_Unwind_GetRegionStart"));
  // The walk needs the forced unwind with its two accessors; the plain backtrace is optional.
  if (!found.forced_unwind || !found.get_ip || !found.get_region_start) return false;
  *u = found;
  return true;
}

} // namespace oru::tbk

extern "C" ORU_PRIVATE void __liboru_tbk_bind_unwinder(void) {
  oru::tbk::bind_unwinder(&oru::tbk::unwinder, oru::tbk::kUnwinderSoname);
}
