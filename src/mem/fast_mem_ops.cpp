// Cache table, size globals and method word, settled once when the library is loaded.
#include "mem/fast_mem_ops.h"

#include <stdlib.h>

#include "cpu/cpuid_source.h"
#include "mem/cache_discovery.h"
#include "rtc/stacksecurity.h"
#include "startup/oru_msg_support.h"
#include "tbk/tbk_init.h"

extern "C" {

uint32_t __liboru_cache_tbl[4][4];
const uint32_t cpuid2_cache_tbl[256][2] = {
#define R(i)                                                                                                           \
  { oru::mem::kLeaf2Table.rec[i][0], oru::mem::kLeaf2Table.rec[i][1] }
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

uint64_t __liboru_largest_cache_size = 131072;
uint64_t __liboru_largest_cache_size_half = 65536;
uint64_t __liboru_data_cache_size = 16384;
uint64_t __liboru_data_cache_size_half = 8192;
uint64_t __liboru_largest_cache_size_quoter = 4096;
uint64_t __liboru_copy_loop_threshold = 8192;
uint64_t __liboru_rep_move_threshold = 65536;
uint64_t __liboru_set_loop_threshold = 16384;
int32_t __liboru_mem_ops_method = 0;

void __liboru_init_cache_tbl(void) { oru::mem::fill_cache_tbl(oru::cpu::HwSource{}, __liboru_cache_tbl); }

uint32_t __cacheSize(uint32_t level) {
  if (level < 1 || level > 3) return 0;
  if (__liboru_cache_tbl[0][3] == 0) __liboru_init_cache_tbl();
  return __liboru_cache_tbl[level][0];
}

} // extern "C"

namespace oru::mem {

[[noreturn]] void zero_cache_report() {
  __liboru_print(1, 0, 0);
  __liboru_print(1, 61, 0);
  __liboru_print(1, 0, 0);
  exit(1);
}

void publish(const MemGlobals &g) {
  __liboru_largest_cache_size = g.largest;
  __liboru_largest_cache_size_half = g.largest_half;
  __liboru_data_cache_size = g.data;
  __liboru_data_cache_size_half = g.data_half;
  __liboru_largest_cache_size_quoter = g.quarter;
  __liboru_copy_loop_threshold = g.copy_loop;
  __liboru_rep_move_threshold = g.rep_move;
  __liboru_set_loop_threshold = g.set_loop;
  __liboru_mem_ops_method = g.method;
}

} // namespace oru::mem

// The library's only initialiser of its own: everything the variants read is settled before any
// code of the program can call them.
__attribute__((constructor)) static void liboru_mem_ops_init() {
  using namespace oru::mem;
  __liboru_security_cookie_setup(); // stack-protected code may run as soon as this returns
  __liboru_tbk_bind_unwinder();     // before any code of the program, so no signal handler does it
  if (__liboru_cache_tbl[0][3] == 0) __liboru_init_cache_tbl();
  MemGlobals g;
  const bool gated = __liboru_cache_tbl[0][0] == 1 && __liboru_cache_tbl[1][0] == 0;
  // The variable matters only when the gated vendor reports no first-level cache.
  const char *debug = gated ? getenv("__ZYREL_LIBORU_DEBUG") : nullptr;
  if (compute_mem_globals(oru::cpu::HwSource{}, __liboru_cache_tbl, g, debug) == InitResult::fatal) zero_cache_report();
  publish(g);
}
