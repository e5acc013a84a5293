#ifndef QUENCH_FAST_SLICED_GEMM_HPP
#define QUENCH_FAST_SLICED_GEMM_HPP

// C = A B, or C += A B with accumulate, column-major: A is M x K, B is K x N, C is M x N, as
// mygemm('N', 'N', ...) takes them. Past the largest block of a 12-site chain the rows of A and C are cut into slices of
// a fixed height and each slice is one BLAS call, the slices spread over the threads: every
// element of C comes from the same call, so from the same rounding, at any number of threads.
// Up to that size it is the single call the default build makes, so that a wide build's tables
// of chains it shares with the default build stay the default build's bit for bit.

namespace fast {

constexpr int gemm_slice_rows = 1024;
// More rows than any sector block of a 12-site chain (1056).
constexpr int sliced_gemm_min_rows = 1057;

void sliced_gemm(int M, int N, int K, const double* A, int lda, const double* B, int ldb,
                 double* C, int ldc, bool accumulate = false);

}  // namespace fast

#endif
