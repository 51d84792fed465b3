// Packing of op(A) and op(B) panels for the blocked double-precision path.
//
// Packed panel: strips of four rows (A) or four columns (B); with dp the depth rounded up to a
// multiple of four, strip s starts at element s·dp·4 and holds depth l's four values at l·4 .. l·4+3.
// Depths from the real depth up to dp − 1 hold +0.0, whose products leave every sum unchanged.
// Rows or columns past the last whole strip are not packed: the drivers give them to the general
// kernels and the matrix-vector routines.
#include "matmul/matmul.h"

namespace {

// Strip lane r, depth l of the source is at src + r·lane_stride + l·depth_stride.
void pack(uint64_t lanes, uint64_t depth, const double *src, size_t lane_stride, size_t depth_stride, double *buf) {
  const size_t strips = lanes / 4;
  if (strips == 0) return;
  const size_t dp = (depth + 3) & ~size_t{3};
  for (size_t s = 0; s < strips; ++s) {
    double *out = buf + s * dp * 4;
    const double *in = src + s * 4 * lane_stride;
    for (size_t l = 0; l < depth; ++l) {
      const double *p = in + l * depth_stride;
      out[l * 4 + 0] = p[0];
      out[l * 4 + 1] = p[lane_stride];
      out[l * 4 + 2] = p[2 * lane_stride];
      out[l * 4 + 3] = p[3 * lane_stride];
    }
    for (size_t l = depth; l < dp; ++l)
      for (size_t r = 0; r < 4; ++r) out[l * 4 + r] = 0.0;
  }
}

} // namespace

void __zyrel_dgcopyan_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf) {
  pack(rows, depth, a, 1, lda, buf);
}
void __zyrel_dgcopyat_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf) {
  pack(rows, depth, a, lda, 1, buf);
}
void __zyrel_dgcopybn_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf) {
  pack(cols, depth, b, ldb, 1, buf);
}
void __zyrel_dgcopybt_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf) {
  pack(cols, depth, b, 1, ldb, buf);
}
