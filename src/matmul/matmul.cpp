// The MATMUL clones and zeroing functions. The entry points themselves are dispatchers
// (matmul.dispatch.def): r8 takes .J on x87, CMOV, MMX, SSE and SSE2, everything else .A.
#include "matmul/matmul.h"
#include "matmul/matmul_cases.h"

#define ORU_MM_DEFINE_INIT(t)                                                                                          \
  void _MATMUL_##t##_n_n_pst_init(void *c, uint64_t m, uint64_t n, uint64_t ldc) {                                     \
    ::oru::matmul::zero<ORU_MM_ELEM_##t>(c, m, n, ldc);                                                                \
  }
ORU_MATMUL_TYPES(ORU_MM_DEFINE_INIT)

// Generic clone: zero C, then accumulate with the case's general kernel (extents now m, n, k), in
// the widest arithmetic the processor has.
#define ORU_MM_DEFINE_A(t, cs)                                                                                         \
  void oru_matmul_##t##_##cs##_A(ORU_MATMUL_ARGS_MKN) {                                                                \
    _MATMUL_##t##_n_n_pst_init(c, m, n, ldc);                                                                          \
    __liboru_matmul_general(a, b, c, m, n, k, lda, ldb, ldc, ::oru::matmul::k_##t##_##cs);                             \
  }
ORU_MATMUL_CASES(ORU_MM_DEFINE_A)

// The general kernels' generic clone: the exported SSE2 kernels.
namespace {
constexpr oru::matmul::GeneralKernel kGeneral[] = {
#define ORU_MM_GENERAL_ENTRY(t, cs) _MATMUL_##t##_##cs##_pst_General,
    ORU_MATMUL_CASES(ORU_MM_GENERAL_ENTRY)
#undef ORU_MM_GENERAL_ENTRY
};
} // namespace
void oru_matmul_general_A(ORU_MATMUL_ARGS_MNK, int which) { kGeneral[which](a, b, c, m, n, k, lda, ldb, ldc); }

// Blocked clone: the whole call goes to the packed-panel driver.
#define ORU_MM_DEFINE_J(t, cs)                                                                                         \
  void oru_matmul_##t##_##cs##_J(ORU_MATMUL_ARGS_MKN) { _MATMUL_##t##_##cs##_KOVAx(a, b, c, m, n, k, lda, ldb, ldc); }
ORU_MATMUL_R8_CASES(ORU_MM_DEFINE_J)
