// The clones behind the processor-code dispatchers (the dispatchers themselves are generated from
// the same table): each masked clone sets the MXCSR modes, the generic clone reports or returns.
#include "oru_export.h"
#include "startup/bad_proc.h"
#include "startup/proc_init_utils.h"

#define ORU_PROC_PARAMS_FIXED void
#define ORU_PROC_PARAMS_FLAGS int mxcsr_flags
#define ORU_PROC_ARG_FIXED 3
#define ORU_PROC_ARG_FLAGS mxcsr_flags
#define ORU_PROC_CALL_none(n) return
#define ORU_PROC_CALL_detected(n) __bad_processor_detected(n)
#define ORU_PROC_CALL_or_os(n) __bad_processor_or_os(n)

#define ORU_PROC_CODE(name, kind)
#define ORU_PROC_CLONE(name, kind, letter, mask, known)                                                     \
  extern "C" ORU_EXPORT void name##_##letter(ORU_PROC_PARAMS_##kind) ORU_ASM_NAME(#name "." #letter);        \
  void name##_##letter(ORU_PROC_PARAMS_##kind) { __zyrel_proc_init_ftzdazule(known, ORU_PROC_ARG_##kind); }
#define ORU_PROC_GENERIC(name, kind, reporter, message)                                                     \
  extern "C" ORU_EXPORT void name##_A(ORU_PROC_PARAMS_##kind) ORU_ASM_NAME(#name ".A");                      \
  void name##_A([[maybe_unused]] ORU_PROC_PARAMS_##kind) { ORU_PROC_CALL_##reporter(message); }

#include "startup/proc_codes.def"
