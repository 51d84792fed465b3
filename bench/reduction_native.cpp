// The reduction peers built for the build machine (-march=native; see CMakeLists.txt).
#include <stdint.h>

#include "reduction_plain.h"

// Stamps out one native-built loop per reduction family, and tells at run time whether this
// processor can execute them.
#define ORU_NATIVE_DEF(family, T, Op, Type)                                                                            \
  void reduction_native_##family(T *d, const T *s, size_t n) { plain_loop<T, Op>(d, s, n); }
ORU_REDUCTION_FAMILIES(ORU_NATIVE_DEF)
#undef ORU_NATIVE_DEF

bool reduction_native_runs() {
  __builtin_cpu_init();
  bool ok = true;
#ifdef __AVX__
  // The compiler defines these macros for instruction sets it may use, so each one defined needs
  // processor support.
  ok &= __builtin_cpu_supports("avx") != 0;
#endif
#ifdef __AVX2__
  ok &= __builtin_cpu_supports("avx2") != 0;
#endif
#ifdef __AVX512F__
  ok &= __builtin_cpu_supports("avx512f") != 0;
#endif
#ifdef __AVX512BW__
  ok &= __builtin_cpu_supports("avx512bw") != 0;
#endif
  return ok;
}
