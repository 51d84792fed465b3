/* liboru: the public interface that user code and the compiler's other run-time libraries call.
 * Usable from C and C++. Everything the compiler's generated code calls through a register
 * interface of its own (string routines, dispatch clones) is not declared here. */
#ifndef ORU_ORU_H
#define ORU_ORU_H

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

/* ---- start-up checks ---------------------------------------------------------------------- */

/* ---- cache sizes and fast memory entry points --------------------------------------------- */

/* ---- binary128 ----------------------------------------------------------------------------- */

/* ---- integer conversions ------------------------------------------------------------------- */

/* ---- MATMUL -------------------------------------------------------------------------------- */
/* Fortran MATMUL, C := op(A)·op(B), called as _MATMUL_<type>_<case>(a, b, c, m, k, n, lda, ldb,
 * ldc). Types r4, r8 (real), c4, c8 (complex: real part, then imaginary part; never conjugated);
 * the case's first letter applies to A, the second to B (n as stored, t transposed). Column-major,
 * leading dimensions counted in elements. Only C(i, j) with i < m, j < n is written; C must not
 * overlap A or B. */
#define ORU_MATMUL_ENTRY_(t, cs)                                                                   \
  void _MATMUL_##t##_##cs(const void *a, const void *b, void *c, uint64_t m, uint64_t k,           \
                          uint64_t n, uint64_t lda, uint64_t ldb, uint64_t ldc);
#define ORU_MATMUL_ENTRIES_(t) ORU_MATMUL_ENTRY_(t, n_n) ORU_MATMUL_ENTRY_(t, t_n)                 \
  ORU_MATMUL_ENTRY_(t, n_t) ORU_MATMUL_ENTRY_(t, t_t)
ORU_MATMUL_ENTRIES_(r4)
ORU_MATMUL_ENTRIES_(r8)
ORU_MATMUL_ENTRIES_(c4)
ORU_MATMUL_ENTRIES_(c8)
#undef ORU_MATMUL_ENTRIES_
#undef ORU_MATMUL_ENTRY_

/* ---- traceback ----------------------------------------------------------------------------- */

/* ---- run-time checks ----------------------------------------------------------------------- */

/* ---- allocation ---------------------------------------------------------------------------- */

/* ---- floating-point control ---------------------------------------------------------------- */

/* ---- SIMD reductions ----------------------------------------------------------------------- */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* ORU_ORU_H */
