// MATMUL: the library's internal view of the exported kernels, drivers and helpers.
//
// Matrices are column-major with leading dimensions counted in elements; complex elements are a
// real part followed by an imaginary part. The entry points and their clones take the extents in
// the order m, k, n; every kernel and driver below takes them as m, n, k.
#pragma once
#include <stdint.h>

#include <atomic>

#include "oru/oru.h"
#include "oru_export.h"

// One line per (type code, scalar type, transposition case): the 16 entry points.
#define ORU_MATMUL_CASES(X)                                                                                            \
  X(r4, n_n)                                                                                                           \
  X(r4, t_n) X(r4, n_t) X(r4, t_t) X(r8, n_n) X(r8, t_n) X(r8, n_t) X(r8, t_t) X(c4, n_n) X(c4, t_n) X(c4, n_t)        \
      X(c4, t_t) X(c8, n_n) X(c8, t_n) X(c8, n_t) X(c8, t_t)
#define ORU_MATMUL_R8_CASES(X) X(r8, n_n) X(r8, t_n) X(r8, n_t) X(r8, t_t)
#define ORU_MATMUL_TYPES(X) X(r4) X(r8) X(c4) X(c8)

#define ORU_MATMUL_ARGS_MKN                                                                                            \
  const void *a, const void *b, void *c, uint64_t m, uint64_t k, uint64_t n, uint64_t lda, uint64_t ldb, uint64_t ldc
#define ORU_MATMUL_ARGS_MNK                                                                                            \
  const void *a, const void *b, void *c, uint64_t m, uint64_t n, uint64_t k, uint64_t lda, uint64_t ldb, uint64_t ldc

extern "C" {

// Generic and blocked clones, named with a point, reached through the entry points' dispatchers.
#define ORU_MM_DECLARE_A(t, cs)                                                                                        \
  ORU_EXPORT void oru_matmul_##t##_##cs##_A(ORU_MATMUL_ARGS_MKN) ORU_ASM_NAME("_MATMUL_" #t "_" #cs ".A");
ORU_MATMUL_CASES(ORU_MM_DECLARE_A)
#undef ORU_MM_DECLARE_A
#define ORU_MM_DECLARE_J(t, cs)                                                                                        \
  ORU_EXPORT void oru_matmul_##t##_##cs##_J(ORU_MATMUL_ARGS_MKN) ORU_ASM_NAME("_MATMUL_" #t "_" #cs ".J");
ORU_MATMUL_R8_CASES(ORU_MM_DECLARE_J)
#undef ORU_MM_DECLARE_J

// Zeroing functions, one per type: C(i, j) := 0 for i < m, j < n.
#define ORU_MM_DECLARE_INIT(t)                                                                                         \
  ORU_EXPORT void _MATMUL_##t##_n_n_pst_init(void *c, uint64_t m, uint64_t n, uint64_t ldc);
ORU_MATMUL_TYPES(ORU_MM_DECLARE_INIT)
#undef ORU_MM_DECLARE_INIT

// General kernels: C += op(A)·op(B), never zeroing C.
#define ORU_MM_DECLARE_GENERAL(t, cs) ORU_EXPORT void _MATMUL_##t##_##cs##_pst_General(ORU_MATMUL_ARGS_MNK);
ORU_MATMUL_CASES(ORU_MM_DECLARE_GENERAL)
#undef ORU_MM_DECLARE_GENERAL

// Blocked double-precision drivers: C := op(A)·op(B).
#define ORU_MM_DECLARE_KOVAX(t, cs) ORU_EXPORT void _MATMUL_##t##_##cs##_KOVAx(ORU_MATMUL_ARGS_MNK);
ORU_MATMUL_R8_CASES(ORU_MM_DECLARE_KOVAX)
#undef ORU_MM_DECLARE_KOVAX

// Double-precision matrix-vector routines; rows and cols are the stored A's extents.
ORU_EXPORT void MATMUL_v_nn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                                uint64_t lda);
ORU_EXPORT void MATMUL_v_nt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda,
                                uint64_t incx);
ORU_EXPORT void MATMUL_v_tn_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols,
                                uint64_t lda);
ORU_EXPORT void MATMUL_v_tt_pst(const double *a, const double *x, double *y, uint64_t rows, uint64_t cols, uint64_t lda,
                                uint64_t incx);

// Panel packing: whole strips of four rows (A) or columns (B), depth padded to a multiple of 4.
ORU_EXPORT void __zyrel_dgcopyan_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf);
ORU_EXPORT void __zyrel_dgcopyat_kovax(uint64_t rows, uint64_t depth, const double *a, uint64_t lda, double *buf);
ORU_EXPORT void __zyrel_dgcopybn_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf);
ORU_EXPORT void __zyrel_dgcopybt_qel(uint64_t depth, uint64_t cols, const double *b, uint64_t ldb, double *buf);

// 4x4 tile kernels over packed panels; every scalar argument is passed by address.
ORU_EXPORT void __zyrel_dinner_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *depth,
                                     const double *apanel, const double *bpanel, const uint64_t *panel_depth, double *c,
                                     const uint64_t *ldc, double *dupb);
ORU_EXPORT void __zyrel_dinnerz_roll_kovax(const uint64_t *rows, const uint64_t *cols, const uint64_t *depth,
                                           const double *apanel, const double *bpanel, const uint64_t *panel_depth,
                                           double *c, const uint64_t *ldc, double *dupb, const void *zeros);

// One tile pass of the blocked path over packed panels (rows and cols multiples of 4, depth the
// padded panel depth): C := S, or C := C + S when accumulate is set. A dispatcher (hidden).
ORU_PRIVATE void __liboru_matmul_dtiles(uint64_t rows, uint64_t cols, uint64_t depth, const double *apanel,
                                        const double *bpanel, double *c, uint64_t ldc, double *dupb, int accumulate);
ORU_PRIVATE void oru_matmul_dtiles_A(uint64_t rows, uint64_t cols, uint64_t depth, const double *apanel,
                                     const double *bpanel, double *c, uint64_t ldc, double *dupb, int accumulate)
    ORU_ASM_NAME("__liboru_matmul_dtiles.A");
ORU_PRIVATE void oru_matmul_dtiles_V(uint64_t rows, uint64_t cols, uint64_t depth, const double *apanel,
                                     const double *bpanel, double *c, uint64_t ldc, double *dupb, int accumulate)
    ORU_ASM_NAME("__liboru_matmul_dtiles.V");
// One tile pass over every whole row strip of op(A) for one packed B panel: rows (a multiple of 4)
// from op(A)(0, 0) at a (transposed when a_trans), depth the real depth of the B panel (112, or the
// tail), whose padded depth is the next multiple of 4. The pass packs A into apanel (room for 260
// x 112 doubles) in whatever layout its tiles want, row block by row block, and stores or adds
// each element's S exactly as the tile kernels do. A dispatcher (hidden).
#define ORU_MATMUL_DROWS_ARGS                                                                                          \
  const double *a, uint64_t lda, int a_trans, uint64_t rows, uint64_t cols, uint64_t depth, const double *bpanel,     \
      double *c, uint64_t ldc, double *apanel, double *dupb, int accumulate
ORU_PRIVATE void __liboru_matmul_drows(ORU_MATMUL_DROWS_ARGS);
// The general kernel of case `which` (oru::matmul::Case) in the widest arithmetic the processor
// has, every element rounded as in the exported SSE2 kernel. A dispatcher (hidden).
ORU_PRIVATE void __liboru_matmul_general(ORU_MATMUL_ARGS_MNK, int which);
ORU_PRIVATE void oru_matmul_general_A(ORU_MATMUL_ARGS_MNK, int which) ORU_ASM_NAME("__liboru_matmul_general.A");
ORU_PRIVATE void oru_matmul_general_V(ORU_MATMUL_ARGS_MNK, int which) ORU_ASM_NAME("__liboru_matmul_general.V");
ORU_PRIVATE void oru_matmul_general_a(ORU_MATMUL_ARGS_MNK, int which) ORU_ASM_NAME("__liboru_matmul_general.a");
ORU_PRIVATE void oru_matmul_drows_A(ORU_MATMUL_DROWS_ARGS) ORU_ASM_NAME("__liboru_matmul_drows.A");
ORU_PRIVATE void oru_matmul_drows_a(ORU_MATMUL_DROWS_ARGS) ORU_ASM_NAME("__liboru_matmul_drows.a");
}

namespace oru::matmul {

// The 16 cases in the order of ORU_MATMUL_CASES.
enum Case {
#define ORU_MM_CASE_ENUM(t, cs) k_##t##_##cs,
  ORU_MATMUL_CASES(ORU_MM_CASE_ENUM)
#undef ORU_MM_CASE_ENUM
};
using GeneralKernel = void (*)(ORU_MATMUL_ARGS_MNK);

// Blocked path geometry, in elements.
inline constexpr uint64_t kStrip = 4;        // tile height and width, strip width
inline constexpr uint64_t kDepthBlock = 112; // inner values per packed panel
inline constexpr uint64_t kRowBlock = 260;   // rows of op(A) per packed panel
inline constexpr uint64_t kColBlock = 2000;  // columns of op(B) per packed panel
inline constexpr uint64_t kMinRows = 34, kMinDepth = 38, kMinCols = 38;

// Register-tile geometry of a tile pass and how much of the second-level cache its packed A block
// may take: the row block is the largest multiple of the tile height whose A block (row_block x
// 112 doubles) fits in l2 / l2_share, between one tile and max_rows (the scratch block's A area).
struct Blocking {
  uint64_t tile_rows, tile_cols, max_rows, l2_share;
};
inline constexpr Blocking kBlockingAvx512{24, 8, 240, 4};
inline constexpr uint64_t row_block_for(const Blocking &b, uint64_t l2_bytes) {
  uint64_t r = l2_bytes / b.l2_share / (kDepthBlock * sizeof(double));
  r -= r % b.tile_rows;
  return r < b.tile_rows ? b.tile_rows : r > b.max_rows ? b.max_rows : r;
}

// Threads (matmul_threads.cpp). A call is cut into parts, each a range of C's columns that one
// thread computes completely; the calling thread takes parts too.
inline constexpr int kMaxThreads = 64;
using PartFn = void (*)(void *ctx, int part);
int thread_count();                  // ORU_MATMUL_THREADS, read on the first call; 1 by default
int parts_for(uint64_t flops);       // how many parts a call of that much work is worth
bool run_parts(int parts, PartFn fn, void *ctx); // false: nothing ran, do it on this thread
// First column of part p of `parts` over n columns, a multiple of align (n for p = parts).
uint64_t part_start(uint64_t n, uint64_t align, int parts, int p);

// Scratch block of one blocked call: its size and the three areas inside it.
inline constexpr uint64_t scratch_bytes(uint64_t nb) { return nb * 896 + 0x3F300; }

} // namespace oru::matmul

// Tuning and watching the threads (tests): the least work per part, in flops, and the number of
// calls that ran on more than one thread.
extern uint64_t __liboru_matmul_thread_min_flops;
extern std::atomic<uint64_t> __liboru_matmul_parallel_runs;
