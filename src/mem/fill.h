// The fill family, compare, the time-probing block routines and the streaming store: what the
// units of these families share with each other and with their tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "mem/fast_mem_ops.h"
#include "oru_export.h"

extern "C" {

typedef void *(*oru_fill_fn)(void *, int, size_t);

ORU_PRIVATE extern oru_fill_fn __real_memset_impl;
ORU_PRIVATE void *__zyrel_get_fast_memset_impl(void);

#define ORU_FILL_VARIANT(name) ORU_EXPORT void *name(void *dst, int c, size_t n);
ORU_FILL_VARIANT(__zyrel_avx_rep_memset)
ORU_FILL_VARIANT(__zyrel_new_memset)
ORU_FILL_VARIANT(__zyrel_memset)
ORU_FILL_VARIANT(__zyrel_pwz_avx512_memset)
ORU_FILL_VARIANT(__zyrel_qor_avx512f_memset)
ORU_FILL_VARIANT(__zyrel_qor_avx512f_rfo_memset)
#undef ORU_FILL_VARIANT

ORU_EXPORT int _zyrel_fast_memcmp(const void *a, const void *b, size_t n);
ORU_EXPORT long __zyrel_new_memcmp(const void *a, const void *b, size_t n);

ORU_EXPORT void *_VEC_memcpy(void *dst, const void *src, size_t n);
ORU_EXPORT void *_VEC_memset(void *dst, int c, size_t n);
ORU_EXPORT void *_VEC_memzero(void *dst, int ignored, size_t n);
ORU_EXPORT void *__zyrel_VEC_memcpy(void *dst, const void *src, size_t n);
ORU_EXPORT void *__zyrel_VEC_memset(void *dst, int c, size_t n);
ORU_EXPORT void *__zyrel_VEC_memzero(void *dst, int ignored, size_t n);

// The streaming context that vectorised loops with streaming stores build and hand over.
struct oru_stream_ctx {
  unsigned char pending[64]; // start of a vector not yet stored (the 32-byte form uses 32)
  unsigned char *dst;        // where the next byte of the stream goes
  uint64_t misalign;         // destination misalignment at the start, consumed by the first call
  uint64_t npending;         // bytes held in pending
  unsigned char staged[];    // this call's bytes, written by the caller
};
static_assert(offsetof(oru_stream_ctx, dst) == 64 && offsetof(oru_stream_ctx, misalign) == 72 &&
              offsetof(oru_stream_ctx, npending) == 80 && offsetof(oru_stream_ctx, staged) == 88);

typedef void (*oru_stream_fn)(oru_stream_ctx *, uint64_t, int);
ORU_EXPORT void __liboru_nontemporal_store(oru_stream_ctx *ctx, uint64_t n, int last);
ORU_EXPORT void __liboru_nontemporal_store_512(oru_stream_ctx *ctx, uint64_t n, int last);
ORU_EXPORT void __liboru_nontemporal_store_256(oru_stream_ctx *ctx, uint64_t n, int last);
ORU_PRIVATE void __liboru_nontemporal_store_fallback(oru_stream_ctx *ctx, uint64_t n, int last);
ORU_PRIVATE extern oru_stream_fn __liboru_nontemporal_store_impl ORU_ASM_NAME("__liboru_nontemporal_store._impl_func");
ORU_PRIVATE void *__liboru_get_nontemporal_store_func(void);
}
