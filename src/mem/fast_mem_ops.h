// Memory operations: the cache table, the size globals the copy, move and fill variants read on
// every call, and the entry points and variants other subsystems call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "oru/oru.h"
#include "oru_export.h"

extern "C" {

// Record 0: vendor flag, highest basic leaf (gated vendor only), unused, filled flag.
// Records 1..3: size KiB, line size, partitions (lines per sector), ways of the level's data or
// unified cache. Zero = not reported.
ORU_PRIVATE extern uint32_t __liboru_cache_tbl[4][4];
// Leaf-2 descriptor byte -> {level | line << 3 | sectors << 15 | ways << 22, size KiB}.
ORU_PRIVATE extern const uint32_t cpuid2_cache_tbl[256][2];
ORU_PRIVATE void __liboru_init_cache_tbl(void);
// The cache discovery and the size globals below, run once by the load-time initialiser.
ORU_PRIVATE void __liboru_mem_init(void);

// Settled by the load-time initialiser, read-only afterwards.
ORU_PRIVATE extern uint64_t __liboru_largest_cache_size;
ORU_PRIVATE extern uint64_t __liboru_largest_cache_size_half;
ORU_PRIVATE extern uint64_t __liboru_data_cache_size;
ORU_PRIVATE extern uint64_t __liboru_data_cache_size_half;
ORU_PRIVATE extern uint64_t __liboru_largest_cache_size_quoter;
ORU_PRIVATE extern uint64_t __liboru_copy_loop_threshold;
ORU_PRIVATE extern uint64_t __liboru_rep_move_threshold;
ORU_PRIVATE extern uint64_t __liboru_set_loop_threshold;
// 2: the SSE2-capable variants may take their SSE2 paths; anything else: general registers.
ORU_PRIVATE extern int32_t __liboru_mem_ops_method;

// Entry points (exported) and the variants they choose from.
typedef void *(*oru_copy_fn)(void *, const void *, size_t);
typedef void *(*oru_fill_fn)(void *, int, size_t);

ORU_EXPORT void *_zyrel_fast_memcpy(void *dst, const void *src, size_t n);
ORU_EXPORT void *_zyrel_fast_memmove(void *dst, const void *src, size_t n);
ORU_EXPORT void *_zyrel_fast_memset(void *dst, int c, size_t n);
ORU_EXPORT void *_zyrel_fast_calloc(size_t count, size_t size);

ORU_PRIVATE extern oru_copy_fn __real_memcpy_impl;
ORU_PRIVATE extern oru_copy_fn __real_memmove_impl;
ORU_PRIVATE void *__zyrel_get_fast_memcpy_impl(void);
ORU_PRIVATE void *__zyrel_get_fast_memmove_impl(void);

#define ORU_COPY_VARIANT(name) ORU_EXPORT void *name(void *dst, const void *src, size_t n);
ORU_COPY_VARIANT(__zyrel_avx_rep_memcpy)
ORU_COPY_VARIANT(__zyrel_ssse3_rep_memcpy)
ORU_COPY_VARIANT(__zyrel_ssse3_memcpy)
ORU_COPY_VARIANT(__zyrel_new_memcpy)
ORU_COPY_VARIANT(__zyrel_memcpy)
ORU_COPY_VARIANT(__zyrel_pwz_avx512_memcpy)
ORU_COPY_VARIANT(__zyrel_qor_avx512f_memcpy)
ORU_COPY_VARIANT(__zyrel_qor_avx512f_rfo_memcpy)
ORU_COPY_VARIANT(__zyrel_avx_memmove)
ORU_COPY_VARIANT(__zyrel_ssse3_rep_memmove)
ORU_COPY_VARIANT(__zyrel_ssse3_memmove)
ORU_COPY_VARIANT(__zyrel_new_memmove)
#undef ORU_COPY_VARIANT
}
