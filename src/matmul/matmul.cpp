// The MATMUL clones and zeroing functions. The entry points themselves are dispatchers
// (matmul.dispatch.def): r8 takes .J on x87, CMOV, MMX, SSE and SSE2, everything else .A.
#include "matmul/matmul.h"
#include "matmul/matmul_cases.h"

#define ORU_MM_DEFINE_INIT(t)                                                                                          \
  void _MATMUL_##t##_n_n_pst_init(void *c, uint64_t m, uint64_t n, uint64_t ldc) {                                     \
    ::oru::matmul::zero<ORU_MM_ELEM_##t>(c, m, n, ldc);                                                                \
  }
ORU_MATMUL_TYPES(ORU_MM_DEFINE_INIT)

namespace {

namespace mm = oru::matmul;

struct GenericJob {
  const void *a, *b;
  void *c;
  uint64_t m, n, k, lda, ldb, ldc;
  int which, parts;
};

// Columns j0 .. j1 − 1 of C: zeroed, then accumulated by the case's general kernel (extents now
// m, n, k) in the widest arithmetic the processor has. Columns never meet in the kernels, so any
// cut gives every element the same sums.
template <class E, mm::Tr TB> void generic_columns(const GenericJob &g, uint64_t j0, uint64_t j1) {
  using S = typename E::scalar;
  const S *b = static_cast<const S *>(g.b) + (TB == mm::Tr::n ? j0 * g.ldb : j0) * E::width;
  S *c = static_cast<S *>(g.c) + j0 * g.ldc * E::width;
  mm::zero<E>(c, g.m, j1 - j0, g.ldc);
  __liboru_matmul_general(g.a, b, c, g.m, j1 - j0, g.k, g.lda, g.ldb, g.ldc, g.which);
}

template <class E, mm::Tr TB> void generic_part(void *ctx, int p) {
  const GenericJob &g = *static_cast<const GenericJob *>(ctx);
  generic_columns<E, TB>(g, mm::part_start(g.n, 1, g.parts, p), mm::part_start(g.n, 1, g.parts, p + 1));
}

template <class E, mm::Tr TB> void generic_clone(const GenericJob &job) {
  GenericJob g = job;
  g.parts = mm::parts_for(2 * E::width * E::width * g.m * g.n * g.k);
  if (g.parts > 1 && mm::run_parts(g.parts, generic_part<E, TB>, &g)) return;
  generic_columns<E, TB>(g, 0, g.n);
}

} // namespace

// Generic clone: C := op(A)·op(B) through the general kernels, on one thread or several.
#define ORU_MM_DEFINE_A(t, cs)                                                                                         \
  void oru_matmul_##t##_##cs##_A(ORU_MATMUL_ARGS_MKN) {                                                                \
    generic_clone<ORU_MM_ELEM_##t, ORU_MM_TB_##cs>({a, b, c, m, n, k, lda, ldb, ldc, mm::k_##t##_##cs, 1});            \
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
