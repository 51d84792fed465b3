// The bodies of a selector's clones, from its dispatch description: each clone returns the address
// of the routine its line names. Define ORU_SELECTOR_DEF as the .def to expand, then include this.
#include "oru_export.h"

#define ORU_DISPATCHER(name, binding)
#define ORU_CLONE(name, letter, mask, result)
#define ORU_GENERIC(name, result)
#define ORU_SELECT(name, letter, mask, result, target)                                                      \
  extern "C" ORU_PRIVATE void *name##_##letter(void) ORU_ASM_NAME(#name "." #letter);                      \
  void *name##_##letter(void) { return (void *)&target; }
#define ORU_SELECT_GENERIC(name, result, target) ORU_SELECT(name, A, 0, result, target)
#include ORU_SELECTOR_DEF
#undef ORU_DISPATCHER
#undef ORU_CLONE
#undef ORU_GENERIC
#undef ORU_SELECT
#undef ORU_SELECT_GENERIC
#undef ORU_SELECTOR_DEF
