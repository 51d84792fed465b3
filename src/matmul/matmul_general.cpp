// The sixteen general kernels and the double-precision matrix-vector routines.
#include "matmul/matmul.h"
#include "matmul/matmul_cases.h"

// Each general kernel forwards to the shared template and adds op(A)·op(B) to C, so a caller
// wanting the plain product must zero C first. The matrix-vector routines instead overwrite y;
// they differ in whether A is transposed and whether x has a stride. The blocked driver uses both:
// general kernels for leftover rows, matrix-vector routines for leftover columns.
#define ORU_MM_DEFINE_GENERAL(t, cs)                                                                                   \
  void _MATMUL_##t##_##cs##_pst_General(ORU_MATMUL_ARGS_MNK) {                                                         \
    ::oru::matmul::general<ORU_MM_PARAMS(t, cs)>(a, b, c, m, n, k, lda, ldb, ldc);                                     \
  }
ORU_MATMUL_CASES(ORU_MM_DEFINE_GENERAL)

namespace {

using v2d = oru::matmul::vec<double, 2>;

v2d loadu(const double *p) {
  v2d v;
  // The copy puts no alignment demand on p, which may sit on an odd element.
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
void storeu(double *p, v2d v) { __builtin_memcpy(p, &v, sizeof v); }

// y := A·x, column after column: y[i] := x[l]·A(i, l) + y[i].
void matvec_n(const double *a, const double *x, size_t incx, double *y, size_t rows, size_t cols, size_t lda) {
  if (rows == 0) return;
  // Old contents of y are discarded, so cols == 0 still yields zeros.
  for (size_t i = 0; i < rows; ++i) y[i] = 0.0;
  for (size_t l = 0; l < cols; ++l) {
    const double xl = x[l * incx];
    const v2d xv = {xl, xl};
    const double *col = a + l * lda;
    size_t i = 0;
    // Lanes are separate rows, so each y[i] still adds its terms in order of l. With rows = 5,
    // this handles rows 0 to 3 and the scalar loop row 4.
    for (; i + 2 <= rows; i += 2) storeu(y + i, xv * loadu(col + i) + loadu(y + i));
    for (; i < rows; ++i) y[i] = xl * col[i] + y[i];
  }
}

// y := Aᵀ·x, one dot product per element: s := s + x[l]·A(l, i). Four elements run side by side
// so that their addition chains overlap.
void matvec_t(const double *a, const double *x, size_t incx, double *y, size_t rows, size_t cols, size_t lda) {
  if (cols == 0) return;
  for (size_t i = 0; i < cols; ++i) y[i] = 0.0;
  if (rows == 0) return;
  size_t i = 0;
  for (; i + 4 <= cols; i += 4) {
    const double *c0 = a + i * lda, *c1 = c0 + lda, *c2 = c1 + lda, *c3 = c2 + lda;
    double s0 = y[i], s1 = y[i + 1], s2 = y[i + 2], s3 = y[i + 3];
    // Each sum takes l in the same order as the single-column loop below, so grouping does not
    // change its rounding.
    for (size_t l = 0; l < rows; ++l) {
      const double xl = x[l * incx];
      s0 = s0 + xl * c0[l];
      s1 = s1 + xl * c1[l];
      s2 = s2 + xl * c2[l];
      s3 = s3 + xl * c3[l];
    }
    y[i] = s0, y[i + 1] = s1, y[i + 2] = s2, y[i + 3] = s3;
  }
  for (; i < cols; ++i) {
    const double *ci = a + i * lda;
    double s = y[i];
    for (size_t l = 0; l < rows; ++l) s = s + x[l * incx] * ci[l];
    y[i] = s;
  }
}

} // namespace

void MATMUL_v_nn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda) {
  matvec_n(a, x, 1, y, rows, cols, lda);
}
// With incx = ldb, x walks along a row of the stored B.
void MATMUL_v_nt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda,
                     uint64_t incx) {
  matvec_n(a, x, incx, y, rows, cols, lda);
}
// Sizes are those of the stored A: x has rows elements, y has cols.
void MATMUL_v_tn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda) {
  matvec_t(a, x, 1, y, rows, cols, lda);
}
void MATMUL_v_tt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda,
                     uint64_t incx) {
  matvec_t(a, x, incx, y, rows, cols, lda);
}
