// Complex binary128: 32 bytes, real part at offset 0, imaginary part at 16. The operations take
// each operand as two part addresses and reach the arithmetic only through the exported
// routines, so their dispatch, rounding and flags apply unchanged.
#pragma once
#include <stdint.h>

#include "oru_export.h"

extern "C" {
ORU_EXPORT void __caddq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT void __csubq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT void __cmulq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT void __cdivq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT void __cnegq(void *res, const void *re, const void *im);
ORU_EXPORT int __ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT int __cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT int a_ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
ORU_EXPORT int a_cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);

// Conversions that exist only under the alternate names.
ORU_EXPORT void a_ctoq(void *res, int8_t v);
ORU_EXPORT void a_stoq(void *res, int16_t v);
ORU_EXPORT int32_t a_qtoc(const void *a, int code);
ORU_EXPORT int32_t a_qtos(const void *a, int code);
ORU_EXPORT void a_chtocq(void *res, int8_t v);
ORU_EXPORT void a_stocq(void *res, int16_t v);
ORU_EXPORT void a_itocq(void *res, int32_t v);
ORU_EXPORT void a_jtocq(void *res, int64_t v);
ORU_EXPORT void a_ftocq(void *res, float v);
ORU_EXPORT void a_dtocq(void *res, double v);
ORU_EXPORT void a_qtocq(void *res, const void *a);
ORU_EXPORT void a_ctocq(void *res, const void *complex_float);
ORU_EXPORT void a_cdtocq(void *res, const void *complex_double);
ORU_EXPORT void a_cqtoq(void *res, const void *c);
ORU_EXPORT double a_cqtod(const void *c);
ORU_EXPORT float a_cqtof(const void *c);
ORU_EXPORT int32_t a_cqtoi(const void *c);
ORU_EXPORT int64_t a_cqtoj(const void *c);
ORU_EXPORT int32_t a_cqtos(const void *c);
ORU_EXPORT int32_t a_cqtoch(const void *c);
ORU_EXPORT void a_cqtoc(void *complex_float_res, const void *c);
ORU_EXPORT void a_cqtocd(void *complex_double_res, const void *c);
}
