/*
 * Multiplies column-major matrices through BLAS, cutting large products into bands of rows that
 * OpenMP threads can share. Each band reads the whole of B but writes only its own rows of C, so
 * the bands need no locking. The paired form runs two products band by band and hands each
 * finished band to a callback.
 */
#include "fast/sliced_gemm.hpp"

#include <algorithm>
#include <cstddef>

#include "fast/threads.hpp"

extern "C" void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b,
                       const int* ldb, const double* beta, double* c, const int* ldc);

namespace fast {

namespace {

// The call mygemm makes, with beta = 1 when accumulating.
void gemm_rows(int M, int N, int K, const double* A, int lda, const double* B, int ldb, double* C,
               int ldc, bool accumulate) {
  const char no = 'N';
  // With beta = 0 BLAS overwrites C without reading it, so C may start uninitialised.
  const double one = 1.0, beta = accumulate ? 1.0 : 0.0;
  dgemm_(&no, &no, &M, &N, &K, &one, A, &lda, B, &ldb, &beta, C, &ldc);
}

}  // namespace

void sliced_gemm(int M, int N, int K, const double* A, int lda, const double* B, int ldb,
                 double* C, int ldc, bool accumulate) {
  if (M <= 0) return;
  if (!sliced_product(M)) return gemm_rows(M, N, K, A, lda, B, ldb, C, ldc, accumulate);
  // Rounded up: 2 * gemm_slice_rows + 1 rows make three slices, the last of one row.
  const int slices = (M + gemm_slice_rows - 1) / gemm_slice_rows;
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads())
#endif
  for (int s = 0; s < slices; ++s) {
    const int first = s * gemm_slice_rows;
    const int rows = std::min(gemm_slice_rows, M - first);
    gemm_rows(rows, N, K, A + first, lda, B, ldb, C + first, ldc, accumulate);
  }
}

void sliced_gemm_pair(int M, int N, int K, const GemmOperands& first, const GemmOperands& second,
                      bool accumulate, const std::function<void(int, int)>& after) {
  if (M <= 0) return;
  const bool sliced = sliced_product(M);
  // Unsliced, a single slice spans all M rows, so `after` is called once with (0, M).
  const int rows_per_slice = sliced ? gemm_slice_rows : M;
  const int slices = (M + rows_per_slice - 1) / rows_per_slice;
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) if (sliced)
#endif
  for (int s = 0; s < slices; ++s) {
    const int top = s * rows_per_slice;
    const int rows = std::min(rows_per_slice, M - top);
    for (const GemmOperands* g : {&first, &second})
      gemm_rows(rows, N, K, g->A + top, g->lda, g->B, g->ldb, g->C + top, g->ldc, accumulate);
    // Both products are complete for these rows, but other slices may still be running, in any
    // order, so `after` must not rely on their rows.
    after(top, rows);
  }
}

}  // namespace fast
