/* liboru: every routine and data object of the library that a program calls or reads: user code,
 * the compiler's generated code and the compiler's other run-time libraries. Usable from C99 on and
 * C++11 on, in strict modes too, and in any order with the system's and the compiler's headers,
 * except that it must come before the compiler's <mm_malloc.h> (see "allocation" below).
 * Dispatch clones (names with a point, such as __mulq.L) are reached through their dispatchers
 * and not declared. */
#ifndef ORU_ORU_H
#define ORU_ORU_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- processor feature vector ------------------------------------------------------------ */
/* Two 64-bit words; bit n in word n/64; bit 0 set once initialised. The _x vector is filled on any
 * vendor, the plain one only on the gated vendor. Both initialisers change only RAX and the flags,
 * and return 0 or a negative status. */
extern uint64_t __zyrel_cpu_feature_indicator[2];
extern uint64_t __zyrel_cpu_feature_indicator_x[2];
int __zyrel_cpu_features_init(void);
int __zyrel_cpu_features_init_x(void);
/* Breakpoint trap for dispatchers that find no eligible variant; raises SIGTRAP. */
void __zyrel_cpu_dispatch_fail(void) __attribute__((noreturn));

/* ---- legacy processor indicator and hybrid core type -------------------------------------- */
/* One-bit processor level (0x1 generic ... 0x10000000), 0 until __zyrel_cpu_indicator_init runs;
 * filled on the gated vendor only, every other processor reads 1. */
extern uint32_t __zyrel_cpu_indicator;
void __zyrel_cpu_indicator_init(void);
/* Core-type cache: entry (RDPID & 0x3FF) holds the core type last seen on that logical processor
 * (0: not yet seen); byte 1024 is the state, 0 unknown, 0xFE unavailable, 0xFF available. */
extern unsigned char __cpu_core_type[1025];
void __init_cpu_core_type(void);
/* The core type of the logical processor the caller runs on (and stored in its entry), or 0. */
int __detect_cpu_core_type(void);
int __detect_cpu_core_type_1n(void);

/* ---- start-up checks ---------------------------------------------------------------------- */
/* Called once at program start. Each returns when the processor suits the program and otherwise
 * prints a report on standard error and calls exit(1). mxcsr_flags: 1 flush-to-zero, 2
 * denormals-are-zero, 4 MXCSR bit 17 (set only where the processor admits it). */
void __zyrel_new_feature_proc_init_n(int word, uint64_t required);
void __zyrel_new_feature_proc_init(int mxcsr_flags, uint64_t required);
/* Processor-code checks (any vendor with the features passes); the first family requests FTZ and
 * DAZ itself. */
void __zyrel_proc_init(void);
void __zyrel_proc_init_B(void);
void __zyrel_proc_init_N(void);
void __zyrel_proc_init_P(void);
void __zyrel_proc_init_T(void);
void __zyrel_new_proc_init(int mxcsr_flags);
void __zyrel_new_proc_init_B(int mxcsr_flags);
void __zyrel_new_proc_init_E(int mxcsr_flags);
void __zyrel_new_proc_init_G(int mxcsr_flags);
void __zyrel_new_proc_init_H(int mxcsr_flags);
void __zyrel_new_proc_init_I(int mxcsr_flags);
void __zyrel_new_proc_init_L(int mxcsr_flags);
void __zyrel_new_proc_init_N(int mxcsr_flags);
void __zyrel_new_proc_init_P(int mxcsr_flags);
void __zyrel_new_proc_init_S(int mxcsr_flags);
void __zyrel_new_proc_init_T(int mxcsr_flags);

/* ---- cache sizes and fast memory entry points --------------------------------------------- */
/* Size in KiB of the data or unified cache of LEVEL (1 to 3); 0 for other levels and for a level
 * the processor does not report. */
uint32_t __cacheSize(uint32_t level);
/* memcpy, memmove and memset with the C library's contract; the variant for this processor is chosen
 * on the first call and kept. The calloc replacement skips clearing blocks the C library's
 * allocator has just mapped (which the kernel has zeroed). */
void *_zyrel_fast_memcpy(void *dst, const void *src, size_t n);
void *_zyrel_fast_memmove(void *dst, const void *src, size_t n);
void *_zyrel_fast_memset(void *dst, int c, size_t n);
void *_zyrel_fast_calloc(size_t count, size_t size);
/* The variants, callable directly with the same contract. Each needs the instruction-set level in
 * its name (avx: AVX2, ssse3_rep: SSE4.2, ssse3: SSSE3, new: SSE2, avx512/avx512f: AVX-512F); the
 * __zyrel_memcpy and __zyrel_memset names are second names of the SSE2 ones. */
void *__zyrel_avx_rep_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_ssse3_rep_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_ssse3_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_new_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_pwz_avx512_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_qor_avx512f_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_qor_avx512f_rfo_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_avx_memmove(void *dst, const void *src, size_t n);
void *__zyrel_ssse3_rep_memmove(void *dst, const void *src, size_t n);
void *__zyrel_ssse3_memmove(void *dst, const void *src, size_t n);
void *__zyrel_new_memmove(void *dst, const void *src, size_t n);
void *__zyrel_avx_rep_memset(void *dst, int c, size_t n);
void *__zyrel_new_memset(void *dst, int c, size_t n);
void *__zyrel_memset(void *dst, int c, size_t n);
void *__zyrel_pwz_avx512_memset(void *dst, int c, size_t n);
void *__zyrel_qor_avx512f_memset(void *dst, int c, size_t n);
void *__zyrel_qor_avx512f_rfo_memset(void *dst, int c, size_t n);
/* memcmp returning exactly -1, 0 or +1 (the second as a 64-bit value). */
int _zyrel_fast_memcmp(const void *a, const void *b, size_t n);
long __zyrel_new_memcmp(const void *a, const void *b, size_t n);
/* Block copy, fill and clear that time one load from the destination (above 16 KiB) to choose
 * cached or non-temporal stores; _VEC_memzero ignores its second argument. The __zyrel_ names are
 * second names. */
void *_VEC_memcpy(void *dst, const void *src, size_t n);
void *_VEC_memset(void *dst, int c, size_t n);
void *_VEC_memzero(void *dst, int ignored, size_t n);
void *__zyrel_VEC_memcpy(void *dst, const void *src, size_t n);
void *__zyrel_VEC_memset(void *dst, int c, size_t n);
void *__zyrel_VEC_memzero(void *dst, int ignored, size_t n);
/* Streaming stores of a vectorised loop. The context: bytes 0-63 a vector not yet stored, 64 the
 * destination pointer, 72 the destination's misalignment at the start of the stream, 80 the count of
 * pending bytes, and from 88 on the n bytes of this call, staged by the caller. last is non-zero on
 * the stream's final call. The plain entry point picks the 64-byte (AVX-512) or 32-byte (AVX) form,
 * or plain copies, on its first call. */
struct oru_stream_ctx;
void __liboru_nontemporal_store(struct oru_stream_ctx *ctx, uint64_t n, int last);
void __liboru_nontemporal_store_512(struct oru_stream_ctx *ctx, uint64_t n, int last);
void __liboru_nontemporal_store_256(struct oru_stream_ctx *ctx, uint64_t n, int last);

/* ---- string routines ----------------------------------------------------------------------- */
/* Continuations of the C string functions for the compiler's inline code, which examines the first
 * 16-byte block itself and hands over intermediate values in fixed registers. They are not C
 * functions: the declarations give their addresses to assembly and inline assembly only; the
 * calling code keeps no register it does not list as a result (every other general and vector
 * register survives, except where noted). A block pointer is the address of the 16-byte block
 * already examined; the routine goes on 16 bytes further. The sse4 forms need SSE4.2, the sse2
 * forms SSE2, the ssse3 ones SSSE3.
 *   atoi, atol, atoll   in: rcx string                      out: rax value (64-bit; errno ERANGE on overflow)
 *   stpcpy              in: rax dst, rdx src (4-aligned)    out: rax address of the terminator written
 *   stpncpy, strncpy    in: rax dst, rdx src (4-aligned), r8 count
 *                       out: rax position after the bytes written, r8 bytes from there still to zero
 *   strcat              in: rax dst, rdx src                out: none
 *   strncat             in: rax dst, rdx src, r8 maximum    out: none
 *   strchr              in: rax block (16-aligned), xmm1 character (sse2: in all 16 bytes)
 *                       out: rax first match or 0
 *   strrchr             in: rdx block (16-aligned), xmm1 character as strchr, rax last match so far or 0
 *                       out: rax last match
 *   strcpy              in: rcx src (4-aligned), rdx dst    out: none
 *   strcspn, strspn     in: rcx string, rdx byte set        out: rax length
 *   strpbrk             in: rcx string, rdx byte set        out: rax address or 0
 *   strdup              in: rcx string                      out: rax copy from malloc, or 0
 *   strend              in: rax block (16-aligned)          out: rax address of the terminator
 *   strlen              in: rax block, rdx string start     out: rax length
 *   strnlen             in: rax block (sse2: 16-aligned), rcx start + maximum, rdx maximum
 *                       out: rax length, at most the maximum
 *   strncmp             in: rax s1, rcx s2, rdx maximum     out: eax sign of the comparison
 *   strtok              in: rcx string or 0 to go on, rdx delimiters
 *                       out: rax token or 0 (changes rsi and rdi; one continuation per family)
 * The sse2 strcspn, strspn and strpbrk also change rsi and rdi. The ssse3 strcpy, stpcpy, strncpy
 * and stpncpy are whole routines over rdi dst, rsi src (r8 count), any alignment, with the results
 * of their sse4 counterparts; __zyrel_ssse3_strrchr is __zyrel_sse2_strrchr. */
typedef void oru_register_routine(void);
#define ORU_STRING_ROUTINES_(level)                                                                \
  oru_register_routine __zyrel_##level##_stpcpy, __zyrel_##level##_stpncpy,                         \
      __zyrel_##level##_strcat, __zyrel_##level##_strchr, __zyrel_##level##_strcpy,                \
      __zyrel_##level##_strcspn, __zyrel_##level##_strdup, __zyrel_##level##_strend,                \
      __zyrel_##level##_strlen, __zyrel_##level##_strncat, __zyrel_##level##_strncmp,              \
      __zyrel_##level##_strncpy, __zyrel_##level##_strnlen, __zyrel_##level##_strpbrk,             \
      __zyrel_##level##_strrchr, __zyrel_##level##_strspn, __zyrel_##level##_strtok;
ORU_STRING_ROUTINES_(sse4)
ORU_STRING_ROUTINES_(sse2)
#undef ORU_STRING_ROUTINES_
oru_register_routine __zyrel_sse4_atoi, __zyrel_sse4_atol, __zyrel_sse4_atoll;
oru_register_routine __zyrel_ssse3_strcpy, __zyrel_ssse3_stpcpy, __zyrel_ssse3_strncpy,
    __zyrel_ssse3_stpncpy, __zyrel_ssse3_strrchr;

/* ---- binary128 ----------------------------------------------------------------------------- */
/* IEEE binary128 values live in memory, 16 bytes, 16-byte aligned, and are never passed in
 * registers: every routine takes the address of its result first and its operands by address. The
 * parameters are plain pointers, so the address of an oru_quad, of a __float128 or of a
 * _Float128 serves alike (the memory layout is the same). Results are correctly rounded in MXCSR's
 * direction and IEEE exceptions are raised in MXCSR's flags. A complex value is its real part
 * followed by its imaginary part (oru_complex_quad, 32 bytes). */
typedef struct oru_quad {
  uint64_t lo; /* fraction bits 0-63 */
  uint64_t hi; /* sign (bit 63), exponent field (48-62), fraction bits 64-111 (0-47) */
} __attribute__((aligned(16))) oru_quad;
typedef struct oru_complex_quad {
  oru_quad re, im;
} oru_complex_quad;
void __addq(void *result, const void *a, const void *b);
void __subq(void *result, const void *a, const void *b);
void __mulq(void *result, const void *a, const void *b);
void __divq(void *result, const void *a, const void *b);
void __negq(void *result, const void *a); /* the sign bit only, nothing raised */
/* Comparisons: 1 or 0. __eqq and __neq are quiet (nothing raised for any NaN); the others raise
 * invalid for a NaN operand. __compareq gives -1, 0 or +1 (0 for an unordered pair, with invalid);
 * compareq is a second name. */
int __eqq(const void *a, const void *b);
int __neq(const void *a, const void *b);
int __ltq(const void *a, const void *b);
int __leq(const void *a, const void *b);
int __gtq(const void *a, const void *b);
int __geq(const void *a, const void *b);
int __compareq(const void *a, const void *b);
int compareq(const void *a, const void *b);
/* Widening conversions (exact, nothing raised). */
void __dtoq(void *result, double x);
void __ftoq(void *result, float x);
void __ltoq(void *result, long double x);
void __itoq(void *result, int32_t x);
void __utoq(void *result, uint32_t x);
void __jtoq(void *result, int64_t x);
void __ktoq(void *result, uint64_t x);
/* Narrowing conversions, to floating types in MXCSR's direction. The signed integers round by code
 * (not MXCSR's encoding): 0 toward zero, 1 to nearest even, 2 down, 3 up, any other away from zero
 * (__qtoi) or toward zero (__qtoj); out of range and NaN give the integer indefinite with invalid.
 * The unsigned forms truncate. */
double __qtod(const void *a);
float __qtof(const void *a);
long double __qtol(const void *a);
int32_t __qtoi(const void *a, int code);
int64_t __qtoj(const void *a, int code);
uint32_t __qtou(const void *a);
uint64_t __qtok(const void *a);
/* Complex operations over the parts' addresses; the results are 32 bytes. __ceqq and __cneq
 * compare by __eqq, a_ceqq and a_cneq bit for bit. */
void __caddq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void __csubq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void __cmulq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void __cdivq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void __cnegq(void *result, const void *re, const void *im);
int __ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
int __cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
int a_ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
int a_cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im);
/* Alternate entry points: the routine without the a_ prefix under a second name. */
void a_addq(void *result, const void *a, const void *b);
void a_subq(void *result, const void *a, const void *b);
void a_mulq(void *result, const void *a, const void *b);
void a_divq(void *result, const void *a, const void *b);
void a_negq(void *result, const void *a);
int a_eqq(const void *a, const void *b);
int a_neq(const void *a, const void *b);
int a_ltq(const void *a, const void *b);
int a_leq(const void *a, const void *b);
int a_gtq(const void *a, const void *b);
int a_geq(const void *a, const void *b);
void a_dtoq(void *result, double x);
void a_ftoq(void *result, float x);
void a_ltoq(void *result, long double x);
void a_itoq(void *result, int32_t x);
void a_jtoq(void *result, int64_t x);
double a_qtod(const void *a);
float a_qtof(const void *a);
long double a_qtol(const void *a);
int32_t a_qtoi(const void *a, int code);
int64_t a_qtoj(const void *a, int code);
void a_caddq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void a_csubq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void a_cmulq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void a_cdivq(void *result, const void *a_re, const void *a_im, const void *b_re, const void *b_im);
void a_cnegq(void *result, const void *re, const void *im);
/* Further conversions of the alternate set: 8- and 16-bit integers (a_qtoc, a_qtos: through
 * __qtoi, the value in the low bits), to and from complex binary128 (a complex float or double is
 * its two parts in memory); from a complex value only its real part is converted, truncating into
 * the integers. */
void a_ctoq(void *result, int8_t x);
void a_stoq(void *result, int16_t x);
int32_t a_qtoc(const void *a, int code);
int32_t a_qtos(const void *a, int code);
void a_chtocq(void *result, int8_t x);
void a_stocq(void *result, int16_t x);
void a_itocq(void *result, int32_t x);
void a_jtocq(void *result, int64_t x);
void a_ftocq(void *result, float x);
void a_dtocq(void *result, double x);
void a_qtocq(void *result, const void *a);
void a_ctocq(void *result, const void *complex_float);
void a_cdtocq(void *result, const void *complex_double);
void a_cqtoq(void *result, const void *c);
double a_cqtod(const void *c);
float a_cqtof(const void *c);
int32_t a_cqtoi(const void *c);
int64_t a_cqtoj(const void *c);
int32_t a_cqtos(const void *c);
int32_t a_cqtoch(const void *c);
void a_cqtoc(void *complex_float_result, const void *c);
void a_cqtocd(void *complex_double_result, const void *c);

/* ---- integer conversions ------------------------------------------------------------------- */
/* A 128-bit integer travels as two 64-bit halves, low first: two arguments in, RAX:RDX out (as the
 * compiler returns its 128-bit integer types). n is unsigned, m signed. Into the integers:
 * truncation; invalid and the indefinite 2^127 out of range; inexact when bits were dropped. Out of
 * them: correctly rounded in MXCSR's direction, no flag at all. */
__extension__ typedef unsigned __int128 oru_u128;
__extension__ typedef __int128 oru_s128;
oru_u128 __fton(float x);
oru_s128 __ftom(float x);
oru_u128 __dton(double x);
oru_s128 __dtom(double x);
oru_u128 __lton(long double x);
oru_s128 __ltom(long double x);
oru_u128 __qton(const void *a);
oru_s128 __qtom(const void *a);
float __ntof(uint64_t lo, uint64_t hi);
float __mtof(uint64_t lo, uint64_t hi);
double __ntod(uint64_t lo, uint64_t hi);
double __mtod(uint64_t lo, uint64_t hi);
long double __ntol(uint64_t lo, uint64_t hi);
long double __mtol(uint64_t lo, uint64_t hi);
void __ntoq(void *result, uint64_t lo, uint64_t hi);
void __mtoq(void *result, uint64_t lo, uint64_t hi);
/* 64-bit integer (lane 0 of a vector register) to double or float with SSE2 alone. The float forms
 * round twice, through double. The vector type is the one of the compiler's __m128i. */
typedef long long oru_m128i __attribute__((__vector_size__(16), __may_alias__));
double __cvti64todp_sse2(oru_m128i x);
double __cvtu64todp_sse2(oru_m128i x);
float __cvti64tosp_sse2(oru_m128i x);
float __cvtu64tosp_sse2(oru_m128i x);
/* Division with remainder of integers of any width held as arrays of 32-bit words, least
 * significant first: quo = a / b, rem = a % b (signed: truncated toward zero, the remainder with the
 * dividend's sign). rem may be a; a zero divisor gives every quotient bit set and rem = a. */
void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);

/* ---- MATMUL -------------------------------------------------------------------------------- */
/* Fortran MATMUL, C := op(A)·op(B), called as _MATMUL_<type>_<case>(a, b, c, m, k, n, lda, ldb,
 * ldc). Types r4, r8 (real), c4, c8 (complex: real part, then imaginary part; never conjugated);
 * the case's first letter applies to A, the second to B (n as stored, t transposed). Column-major,
 * leading dimensions counted in elements. Only C(i, j) with i < m, j < n is written; C must not
 * overlap A or B. */
#define ORU_MATMUL_ENTRY_(t, cs)                                                                   \
  void _MATMUL_##t##_##cs(const void *a, const void *b, void *c, uint64_t m, uint64_t k,           \
                          uint64_t n, uint64_t lda, uint64_t ldb, uint64_t ldc);
/* The entry points' parts, for compiled code that calls them itself. Extents in the order m, n, k
 * here. _pst_init zeroes C(i, j), i < m, j < n (one per type, every case); the _pst_General kernels
 * add op(A)·op(B) into C; the _KOVAx drivers (double only) store it, through panels packed by the
 * __zyrel_dgcopy routines (whole strips of four rows of A or columns of B, depth padded to a
 * multiple of 4) and the 4x4 tile kernels, which take every scalar by address. */
#define ORU_MATMUL_PART_(t, cs, part)                                                              \
  void _MATMUL_##t##_##cs##_##part(const void *a, const void *b, void *c, uint64_t m, uint64_t n,  \
                                   uint64_t k, uint64_t lda, uint64_t ldb, uint64_t ldc);
#define ORU_MATMUL_ENTRIES_(t)                                                                     \
  ORU_MATMUL_ENTRY_(t, n_n) ORU_MATMUL_ENTRY_(t, t_n) ORU_MATMUL_ENTRY_(t, n_t)                    \
  ORU_MATMUL_ENTRY_(t, t_t) ORU_MATMUL_PART_(t, n_n, pst_General)                                  \
  ORU_MATMUL_PART_(t, t_n, pst_General) ORU_MATMUL_PART_(t, n_t, pst_General)                      \
  ORU_MATMUL_PART_(t, t_t, pst_General)                                                            \
  void _MATMUL_##t##_n_n_pst_init(void *c, uint64_t m, uint64_t n, uint64_t ldc);
ORU_MATMUL_ENTRIES_(r4)
ORU_MATMUL_ENTRIES_(r8)
ORU_MATMUL_ENTRIES_(c4)
ORU_MATMUL_ENTRIES_(c8)
ORU_MATMUL_PART_(r8, n_n, KOVAx)
ORU_MATMUL_PART_(r8, t_n, KOVAx)
ORU_MATMUL_PART_(r8, n_t, KOVAx)
ORU_MATMUL_PART_(r8, t_t, KOVAx)
#undef ORU_MATMUL_ENTRIES_
#undef ORU_MATMUL_PART_
#undef ORU_MATMUL_ENTRY_
void __zyrel_dgcopyan_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf);
void __zyrel_dgcopyat_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf);
void __zyrel_dgcopybn_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf);
void __zyrel_dgcopybt_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf);
void __zyrel_dinner_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *depth,
                          const double *apanel, const double *bpanel, const uint64_t *panel_depth,
                          double *c, const uint64_t *ldc, double *dupb);
void __zyrel_dinnerz_roll_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *depth,
                                const double *apanel, const double *bpanel,
                                const uint64_t *panel_depth, double *c, const uint64_t *ldc,
                                double *dupb, const void *zeros);
/* Double matrix-vector products for leftover columns; rows and cols are the stored A's extents. */
void MATMUL_v_nn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                     uint64_t lda);
void MATMUL_v_nt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                     uint64_t lda, uint64_t incx);
void MATMUL_v_tn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                     uint64_t lda);
void MATMUL_v_tt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                     uint64_t lda, uint64_t incx);

/* ---- traceback ----------------------------------------------------------------------------- */
/* A walk of the calling thread's stack through the system unwinder (referenced weakly: without one
 * linked into the process a walk returns 1 and the error text says so), guarded so that a fault
 * raised while it runs ends it in order. Walks take turns: the guard (an action for the fault
 * signals, jumping through the exported tbk__jmp_env) serves one walk at a time, so a second
 * thread waits for the first to finish. Signals other than faults are blocked on the walking
 * thread for the walk and reach the program's own actions afterwards.
 * ctx is null or the interrupted thread's register slots as a signal handler receives them
 * (&((ucontext_t *)uc)->uc_mcontext.gregs[0]); only the rip slot is read. */
typedef struct tbk_frame_record {
  uint64_t pc;        /* the frame's instruction pointer */
  uint64_t ret_addr;  /* pc of the next outer frame; 0 for the outermost one recorded */
  uint64_t frame_ptr; /* always 0 */
} tbk_frame_record;
/* Called once per recorded frame, innermost first; skip_flag is 1 for frames to be left out.
 * Returns 0 to go on, -1 to stop quietly, -2 to stop because the output is full. */
typedef int (*tbk_display_callback)(const tbk_frame_record *record, void *user, int skip_flag);
/* The guard's jump target, a sigjmp_buf (200 bytes). It is declared through jmp_buf, the same type
 * in the C library, because strict ISO C modes do not define sigjmp_buf. */
extern jmp_buf tbk__jmp_env;
/* 0 done, 1 no unwinder or a signal during the walk (see tbk_geterrorstring), 7 output full. */
int tbk_trace_stack_impl(const void *ctx, void *user, tbk_display_callback callback, int skip_given, int skip);
int tbk_trace_stack(const void *ctx, void *user, tbk_display_callback callback, int skip_given);
uint64_t tbk_getPC(const tbk_frame_record *record);
uint64_t tbk_getRetAddr(const tbk_frame_record *record);
uint64_t tbk_getFramePtr(const tbk_frame_record *record);
char *tbk_geterrorstring(void);
/* File name (no directory) of the module holding pc, cut to name_size bytes as strncpy does, or
 * "Unknown"; *base_out (if not null) gets the load address of a shared object, else 0. */
void tbk_getModuleName(uint64_t pc, char *name, int name_size, uint64_t *base_out);
/* Routine, source file and line of pc into three 4096-byte fields of out, each NUL-terminated,
 * "Unknown" where nothing is known. module is the module's file name or null for the main
 * executable; when it reads "Unknown" it must be a writable buffer of at least 256 bytes, and it
 * receives the name of the mapped file holding pc. Always returns 0. */
int tbk_get_pc_info_pie(char *out, uint64_t pc, uint64_t *base_io, char *module);
int tbk_get_pc_info(char *out, uint64_t pc, uint64_t base, char *module);
/* The text report of the calling thread's stack into buf (appended to the string it holds; null
 * to only count). Returns the bytes written (at most size) or, with buf null, the size a buffer
 * needs for the whole report. table_form 0 gives one block per frame, else one row per frame. */
uint64_t tbk_string_stack_signal_impl(const void *ctx, char *buf, uint64_t size, int table_form, int skip_given,
                                      int skip);
uint64_t tbk_string_stack_signal(const void *ctx, char *buf, uint64_t size, int table_form, int skip_given);
/* The smallest alternate signal stack (sigaltstack) on which a handler can take a report, for
 * instance after the thread's own stack overflowed. The report itself needs about 7 KiB; the rest
 * holds the kernel's signal frame of a processor with AVX-512 state (about 3.4 KiB), the handler's
 * own frame and the frame of a fault the walk may meet. Where the kernel's frame is larger
 * (getauxval(AT_MINSIGSTKSZ)), add the difference. */
#define TBK_MIN_SIGALTSTACK_SIZE 16384

/* ---- run-time checks ----------------------------------------------------------------------- */
/* A failed check prints its report on standard error (the constant-propagation check on standard
 * output) and aborts. */
/* Stack-variable descriptor: count32 entries of {int32 offset, int32 size, const char *name}, then
 * count64 entries of {int64 offset, int64 size, const char *name}; each variable is framed by the
 * guard words 0xCCCCCCCC. Keeps RAX, RDX, RDI, RSI and every vector register. */
typedef struct {
  int32_t offset, size;
  const char *name;
} __zyrel_rtc_var32;
typedef struct {
  int64_t offset, size;
  const char *name;
} __zyrel_rtc_var64;
typedef struct {
  int32_t count32;
  const __zyrel_rtc_var32 *table32;
  int32_t count64;
  const __zyrel_rtc_var64 *table64;
} __zyrel_rtc_frame_desc;
void __zyrel_rtc_CheckStackVars(void *first, void *second, const __zyrel_rtc_frame_desc *descriptor,
                                const void *frame);
int16_t _RTC_Check_2_to_1(int16_t value);
int32_t _RTC_Check_4_to_1(int32_t value);
int32_t _RTC_Check_4_to_2(int32_t value);
uint64_t _RTC_Check_8_to_1(int64_t value);
uint64_t _RTC_Check_8_to_2(int64_t value);
uint64_t _RTC_Check_8_to_4(int64_t value);
void __zyrel_rtc_uninit_use(const char *name) __attribute__((noreturn));
void __zyrel_rtc_uninit_use_src(const char *name, const char *where) __attribute__((noreturn));
/* The stack cookie: random, settled at load, never changed. */
extern uint64_t __zyrel_security_cookie;
void __zyrel_security_init_cookie(void);
void __zyrel_security_check_cookie(uint64_t value);
/* kind: 0 formal, 1 return, 2 global; type 0 I32, 1 SI32, 2 F32, 3 I64, 4 SI64, 5 F64. */
void _IPO_Check_CP(uint32_t kind, uint32_t type, uint64_t expected0, uint64_t expected1, uint64_t actual0,
                   uint64_t actual1);
/* ranges: count {first, last} pairs (last inclusive), sorted by first on return; 1 if any overlap. */
int __zyrel_rtdd_indep(void *ranges, uint32_t count);

/* ---- allocation ---------------------------------------------------------------------------- */
/* Pools for up to 50 registered malloc sizes and 50 calloc sizes (count * size); every other request
 * goes to the C library. Register once (sizes ended by 0), before the first pooled request.
 * Each thread claims a pool's slots a batch at a time and hands them out in address order; so on
 * several threads a slab's slots are handed out in batches, not one by one in order. A block a
 * thread frees is handed out again by that thread's next request of the same size and kind (the
 * last freed first; calloc blocks zeroed again) until the thread keeps a few hundred such blocks
 * per pool: then they go back to the slab, whose slots are reused only once all of them came back,
 * from the slab's first slot. A thread gives back what it keeps when it exits, and on its next
 * free into a pool whose slots are all claimed. */
void *__fast_lock(void *lock);
void *__fast_unlock(void *lock);
void __i_pool_init(const uint64_t *sizes, int for_calloc);
void *__i_pool_malloc(size_t size);
void *__i_pool_calloc(size_t count, size_t size);
void *__i_pool_realloc(void *ptr, size_t size);
void __i_pool_free(void *ptr);
/* Memory aligned to max(alignment, 8) (a power of two), freed with _mm_free; the C library's block
 * pointer is kept in the 8 bytes below the aligned one. The compiler's <mm_malloc.h> (reached
 * through <immintrin.h>, <xmmintrin.h> and the like) defines static inline functions of the same
 * names over posix_memalign and free: a block of one pair must never be freed by the other. So in a
 * file that includes this header the library's pair is the only one: this header must come first
 * (it then keeps the compiler's from being defined), and is refused after the compiler's. Define
 * ORU_COMPILER_MM_MALLOC before including it to keep the compiler's pair in that file instead. */
#if !defined(ORU_COMPILER_MM_MALLOC)
#if defined(_MM_MALLOC_H_INCLUDED) || defined(__MM_MALLOC_H)
#error "oru.h: the compiler's <mm_malloc.h> came first (through <immintrin.h> or the like): include <oru/oru.h> before it, or define ORU_COMPILER_MM_MALLOC to use the compiler's _mm_malloc/_mm_free in this file"
#endif
#define _MM_MALLOC_H_INCLUDED /* g++'s guard */
#define __MM_MALLOC_H         /* clang's guard */
void *_mm_malloc(size_t size, size_t alignment);
void _mm_free(void *ptr);
#endif

/* ---- floating-point control ---------------------------------------------------------------- */
/* Portable status bits: 0x1 inexact, 0x2 underflow, 0x4 overflow, 0x8 divide by zero, 0x10 invalid,
 * 0x80000 denormal. Portable control word: the same bits as exception masks, rounding 0x300,
 * precision 0x30000 (x87 only), denormal handling 0x3000000 (MXCSR only). */
unsigned int _statusfp(void);
unsigned int _clearfp(void);
unsigned int _status87(void);
unsigned int _clear87(void);
unsigned int _controlfp(unsigned int new_value, unsigned int mask);
unsigned int _control87(unsigned int new_value, unsigned int mask);
void save_fp_state(void *area108);
void restore_fp_state(const void *area108);
void get_fp_statusword(uint16_t *word);
void get_fp_controlword(uint16_t *word);
void set_fp_controlword(const uint16_t *word);

/* ---- SIMD reductions ----------------------------------------------------------------------- */
/* Array reductions of vectorised loops. Element types: 1/2 u8/s8, 3/4 u16/s16, 5/6 u32/s32,
 * 7/8 u64/s64, 9 float, 10 double, 13 binary128, 20 complex float, 21 complex double,
 * 23 complex binary128. Operations: 1 +, 2 *, 3 -, 4 max, 5 min, 6 logical and, 7 logical or,
 * 8 bitwise and, 9 or, 10/11 xor, 12 equivalence, 13 non-equivalence. Invalid codes abort (an
 * out-of-table operation on an integer type is ignored by the final combine).
 * The final combine reads source element j at src[j * stride] when strided is non-zero, else at
 * src[j]; stride counts elements, for complex types whole complex elements (both parts), for
 * every operation. */
void __zyrel_reduction_init_array(void *dst, uint64_t count, int32_t op, int32_t type);
void __zyrel_simd_reduction_final_array(void *dst, const void *src, uint64_t count, int32_t stride,
                                        int32_t strided, int32_t op, int32_t type);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* ORU_ORU_H */
