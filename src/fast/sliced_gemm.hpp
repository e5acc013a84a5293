#ifndef QUENCH_FAST_SLICED_GEMM_HPP
#define QUENCH_FAST_SLICED_GEMM_HPP

// C = A B, or C += A B with accumulate, column-major: A is M x K, B is K x N, C is M x N, as
// mygemm('N', 'N', ...) takes them. Where the sector plan slices products of M rows
// (sliced_product), the rows of A and C are cut into slices of gemm_slice_rows and each slice
// is one BLAS call, the slices spread over the threads: every element of C comes from the same
// call, so from the same rounding, at any number of threads. Otherwise it is a single call.

#include <functional>

#include "fast/sector_plan.hpp"

namespace fast {

void sliced_gemm(int M, int N, int K, const double* A, int lda, const double* B, int ldb,
                 double* C, int ldc, bool accumulate = false);

// Two such products of M rows, C1 = A1 B1 and C2 = A2 B2 (or += each), sliced alike; each
// slice of rows first .. first + rows - 1 of both is followed, on the thread that made it, by
// after(first, rows), while it is still in the caches.
struct GemmOperands {
  const double* A;
  int lda;
  const double* B;
  int ldb;
  double* C;
  int ldc;
};
void sliced_gemm_pair(int M, int N, int K, const GemmOperands& first, const GemmOperands& second,
                      bool accumulate, const std::function<void(int, int)>& after);

}  // namespace fast

#endif
