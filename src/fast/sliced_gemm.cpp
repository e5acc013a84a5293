#include "fast/sliced_gemm.hpp"

#include <algorithm>
#include <cstddef>

#include "fast/threads.hpp"
#include "tensor/tensor.hpp"

namespace fast {

void sliced_gemm(int M, int N, int K, const double* A, int lda, const double* B, int ldb,
                 double* C, int ldc) {
  if (M < sliced_gemm_min_rows)
    return mygemm<double>('N', 'N', M, N, K, A, lda, B, ldb, C, ldc);
  const int slices = (M + gemm_slice_rows - 1) / gemm_slice_rows;
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads())
#endif
  for (int s = 0; s < slices; ++s) {
    const int first = s * gemm_slice_rows;
    const int rows = std::min(gemm_slice_rows, M - first);
    mygemm<double>('N', 'N', rows, N, K, A + first, lda, B, ldb, C + first, ldc);
  }
}

}  // namespace fast
