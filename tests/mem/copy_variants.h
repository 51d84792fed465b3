// The registry of copy and move routines under test: every variant with what it needs to run,
// and the entry points. Tests and benchmarks loop over it, so a new variant is tested at once.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu/dispatch_registry.h"
#include "cpu/isa_levels.h"
#include "mem/fast_mem_ops.h"

namespace oru::test {

struct CopyRoutine {
  std::string name;
  oru_copy_fn fn;
  bool move;       // promises memmove's overlap semantics
  uint64_t mask;   // feature word 0 bits it needs (0: none)
  bool avx512;     // needs AVX-512F besides
  int method = -1; // the method word to run it with (-1: as the library set it)
};

// Failure messages name the routine rather than dump its bytes.
inline void PrintTo(const CopyRoutine &r, std::ostream *os) { *os << r.name; }

// The entry points; the clones of the copy and move selectors (but their generic ones, which hand
// back the C library's memcpy and memmove, the oracles), the SSE2 copy under both method words;
// and the routines no selector reaches: the SSE2 move, the AVX-512 copies.
inline const std::vector<CopyRoutine> &copy_routines() {
  static const std::vector<CopyRoutine> all = [] {
    std::vector<CopyRoutine> v = {{"fast_memcpy", _zyrel_fast_memcpy, false, 0, false},
                                  {"fast_memmove", _zyrel_fast_memmove, true, 0, false}};
    const struct {
      const char *selector;
      bool move;
    } selectors[] = {{"__zyrel_get_fast_memcpy_impl", false}, {"__zyrel_get_fast_memmove_impl", true}};
    for (const auto &sel : selectors)
      for (const oru::dispatch::Row &r : oru::dispatch::rows_of(sel.selector)) {
        if (r.letter == 'A') continue;
        const CopyRoutine c{r.result + strlen("__zyrel_"), oru::dispatch::routine<oru_copy_fn>(r), sel.move, r.mask,
                            false};
        if (c.fn != __zyrel_new_memcpy) {
          v.push_back(c);
          continue;
        }
        for (int method : {2, 0}) {
          CopyRoutine m = c;
          m.name += "_method" + std::to_string(method);
          m.method = method;
          if (method == 0) m.mask = 0; // method 0 runs on every processor, as the move's does
          v.push_back(m);
        }
      }
    const uint64_t sse2 = ORU_LEVEL_SSE2;
    v.insert(v.end(), {
                          {"pwz_avx512_memcpy", __zyrel_pwz_avx512_memcpy, false, 0, true},
                          {"qor_avx512f_memcpy", __zyrel_qor_avx512f_memcpy, false, 0, true},
                          {"qor_avx512f_rfo_memcpy", __zyrel_qor_avx512f_rfo_memcpy, false, 0, true},
                          {"new_memmove_method2", __zyrel_new_memmove, true, sse2, false, 2},
                          {"new_memmove_method0", __zyrel_new_memmove, true, 0, false, 0},
                      });
    return v;
  }();
  return all;
}

inline bool runs_here(const CopyRoutine &r) {
  __zyrel_cpu_features_init_x();
  if ((r.mask & ~__zyrel_cpu_feature_indicator_x[0]) != 0) return false;
  return !r.avx512 || __builtin_cpu_supports("avx512f");
}

inline bool emulated() { return getenv("ORU_EMULATED_MODEL") != nullptr; }

// Sets the method word for one routine's run and puts the library's value back afterwards.
struct MethodScope {
  int32_t saved = __liboru_mem_ops_method;
  explicit MethodScope(int m) {
    if (m >= 0) __liboru_mem_ops_method = m;
  }
  ~MethodScope() { __liboru_mem_ops_method = saved; }
};

} // namespace oru::test
