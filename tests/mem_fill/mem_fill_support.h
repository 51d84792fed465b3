// Shared by the fill, compare, block-routine and streaming-store suites: guarded buffers, the
// processor's feature word, the list of fill routines, and temporary size globals.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ostream>
#include <vector>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "mem/fill.h"

namespace oru::test {

// Under an emulated processor everything is 10-80x slower: sweeps shrink there.
inline bool emulated() { return getenv("ORU_EMULATED_MODEL") != nullptr; }
inline const char *model() {
  const char *m = getenv("ORU_EMULATED_MODEL");
  return m ? m : "";
}

inline uint64_t feature_word() {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return __zyrel_cpu_feature_indicator_x[0];
}
inline bool has(uint64_t mask) { return (feature_word() & mask) == mask; }

constexpr uint64_t kAvx2Mask = ORU_LEVEL_AVX2;
constexpr uint64_t kAvx512Mask = ORU_LEVEL_AVX512;

// Inaccessible page | bytes pages | inaccessible page. begin() is flush against the first trap,
// end() against the second.
struct Guarded {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  size_t len;
  unsigned char *map;
  explicit Guarded(size_t bytes) : len((bytes + page) / page * page) { // never empty
    map = (unsigned char *)mmap(nullptr, len + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) abort();
    if (mprotect(map + page, len, PROT_READ | PROT_WRITE) != 0) abort();
  }
  ~Guarded() { munmap(map, len + 2 * page); }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  unsigned char *begin() const { return map + page; }
  unsigned char *end() const { return map + page + len; }
};

// Bytes that differ from every fill value the tests use (0, 255) and from their neighbours.
inline void scribble(unsigned char *p, size_t n, unsigned seed) {
  for (size_t i = 0; i < n; ++i) p[i] = (unsigned char)(((i + seed) * 131 + 7) % 251 + 1);
}

struct FillRoutine {
  const char *name;
  oru_fill_fn fn;
  uint64_t needs; // feature-word bits the routine's instructions need
  bool zero;      // stores 0 whatever the value argument
};

inline void PrintTo(const FillRoutine &r, std::ostream *os) { *os << r.name; }

// The entry point, the fill selector's clones (but its generic one, which hands back the C
// library's memset, the oracle), and the routines no selector reaches.
inline const std::vector<FillRoutine> &fill_routines() {
  static const std::vector<FillRoutine> all = [] {
    std::vector<FillRoutine> v = {{"_zyrel_fast_memset", _zyrel_fast_memset, 0, false}};
    for (const oru::dispatch::Row &r : oru::dispatch::rows_of("__zyrel_get_fast_memset_impl"))
      if (r.letter != 'A') v.push_back({r.result, oru::dispatch::routine<oru_fill_fn>(r), r.mask, false});
    v.insert(v.end(), {
                          {"__zyrel_memset", __zyrel_memset, 0, false},
                          {"__zyrel_pwz_avx512_memset", __zyrel_pwz_avx512_memset, kAvx512Mask, false},
                          {"__zyrel_qor_avx512f_memset", __zyrel_qor_avx512f_memset, kAvx512Mask, false},
                          {"__zyrel_qor_avx512f_rfo_memset", __zyrel_qor_avx512f_rfo_memset, kAvx512Mask, false},
                          {"_VEC_memset", _VEC_memset, 0, false},
                          {"__zyrel_VEC_memset", __zyrel_VEC_memset, 0, false},
                          {"_VEC_memzero", _VEC_memzero, 0, true},
                          {"__zyrel_VEC_memzero", __zyrel_VEC_memzero, 0, true},
                      });
    return v;
  }();
  return all;
}

// Sets size globals for one test and restores every one of them afterwards.
struct ScopedGlobals {
  uint64_t saved[6];
  int32_t method;
  ScopedGlobals()
      : saved{__liboru_largest_cache_size,        __liboru_data_cache_size,         __liboru_set_loop_threshold,
              __liboru_largest_cache_size_quoter, __liboru_largest_cache_size_half, __liboru_data_cache_size_half},
        method(__liboru_mem_ops_method) {}
  ~ScopedGlobals() {
    __liboru_largest_cache_size = saved[0];
    __liboru_data_cache_size = saved[1];
    __liboru_set_loop_threshold = saved[2];
    __liboru_largest_cache_size_quoter = saved[3];
    __liboru_largest_cache_size_half = saved[4];
    __liboru_data_cache_size_half = saved[5];
    __liboru_mem_ops_method = method;
  }
};

} // namespace oru::test
