// The registry of copy and move routines under test: every variant with what it needs to run,
// and the entry points. Tests and benchmarks loop over it, so a new variant is tested at once.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <ostream>

#include "cpu/isa_levels.h"
#include "mem/fast_mem_ops.h"
#include "support/machine.h"

namespace oru::test {

struct CopyRoutine {
  const char *name;
  oru_copy_fn fn;
  bool move;       // promises memmove's overlap semantics
  uint64_t mask;   // feature word 0 bits it needs (0: none)
  bool avx512;     // needs AVX-512F besides
  int method = -1; // the method word to run it with (-1: as the library set it)
};

// Failure messages name the routine rather than dump its bytes.
inline void PrintTo(const CopyRoutine &r, std::ostream *os) { *os << r.name; }

inline constexpr uint64_t kSse2 = ORU_LEVEL_SSE2, kSsse3 = ORU_LEVEL_SSSE3, kSse42 = ORU_LEVEL_SSE42,
                          kAvx2 = ORU_LEVEL_AVX2;

inline const CopyRoutine kCopyRoutines[] = {
    {"fast_memcpy", _zyrel_fast_memcpy, false, 0, false},
    {"fast_memmove", _zyrel_fast_memmove, true, 0, false},
    {"avx_rep_memcpy", __zyrel_avx_rep_memcpy, false, kAvx2, false},
    {"ssse3_rep_memcpy", __zyrel_ssse3_rep_memcpy, false, kSse42, false},
    {"ssse3_memcpy", __zyrel_ssse3_memcpy, false, kSsse3, false},
    {"new_memcpy_method2", __zyrel_new_memcpy, false, kSse2, false, 2},
    {"new_memcpy_method0", __zyrel_new_memcpy, false, 0, false, 0},
    {"pwz_avx512_memcpy", __zyrel_pwz_avx512_memcpy, false, 0, true},
    {"qor_avx512f_memcpy", __zyrel_qor_avx512f_memcpy, false, 0, true},
    {"qor_avx512f_rfo_memcpy", __zyrel_qor_avx512f_rfo_memcpy, false, 0, true},
    {"avx_memmove", __zyrel_avx_memmove, true, kAvx2, false},
    {"ssse3_rep_memmove", __zyrel_ssse3_rep_memmove, true, kSse42, false},
    {"ssse3_memmove", __zyrel_ssse3_memmove, true, kSsse3, false},
    {"new_memmove_method2", __zyrel_new_memmove, true, kSse2, false, 2},
    {"new_memmove_method0", __zyrel_new_memmove, true, 0, false, 0},
};

inline bool runs_here(const CopyRoutine &r) { return runs(r.mask) && (!r.avx512 || __builtin_cpu_supports("avx512f")); }

// Sets the method word for one routine's run and puts the library's value back afterwards.
struct MethodScope {
  int32_t saved = __liboru_mem_ops_method;
  explicit MethodScope(int m) {
    if (m >= 0) __liboru_mem_ops_method = m;
  }
  ~MethodScope() { __liboru_mem_ops_method = saved; }
};

} // namespace oru::test
