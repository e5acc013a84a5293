#ifndef QUENCH_FAST_TRACE_NORMS_HPP
#define QUENCH_FAST_TRACE_NORMS_HPP

#include <limits>

namespace fast {

// Sums of the absolute eigenvalues (trace norms) of `count` Hermitian matrices of order N,
// column-major with leading dimension N, as separate real and imaginary parts: matrix k starts
// at re + k N^2 and im + k N^2. Only the lower triangle of each is read (the diagonal as real),
// so the upper one may hold anything, and an entry that is not finite is found only there.
// The matrices are destroyed. Made for the many small matrices of a time sweep, where LAPACK's
// per-call overhead and the latency of the tridiagonal iteration dominate: the reduction is
// written out here, four matrices at a time are reduced side by side (up to a moderate order),
// and up to 32 tridiagonals are iterated together. A caller that knows each matrix has at most
// `positive_at_most` positive eigenvalues (rho - sigma with sigma of that rank, say) may say
// so: when they are few, only the largest ones are found, by bisection. Returns 0, or k + 1
// when the eigenvalues of matrix k did not converge or it holds a non-finite entry (within a
// group iterated together, the first one found, which need not be the lowest index).
int trace_norms(int N, int count, double* re, double* im, double* norms,
                int positive_at_most = std::numeric_limits<int>::max());

// Whether matrices of order N are reduced four side by side, so that a caller producing them
// had better lay them out as reduce_to_tridiagonal_side_by_side takes them.
bool side_by_side_order(int N);

// The route of trace_norms for matrices reduced one by one, in two steps, for a caller that
// reduces each matrix where it is made and iterates the tridiagonals together after. The
// first reduces one matrix (order N, split parts, its lower triangle read; destroyed) to a real
// tridiagonal d, e (N each) of the matrix scaled by 2^-exponent, and returns false for a
// non-finite entry. The second takes `count` such tridiagonals laid one after the other
// (d + k N, e + k N; read only) to the trace norms trace_norms gives for the matrices they came
// from, with the same returns.
bool reduce_to_tridiagonal(int N, double* re, double* im, double* d, double* e, int* exponent);
int tridiagonal_trace_norms(int N, int count, double* d, double* e, const int* exponent,
                            double* norms,
                            int positive_at_most = std::numeric_limits<int>::max());

// The first step for a group of four matrices laid side by side (entry x of matrix k at
// re[x 4 + k] and im[x 4 + k]; used <= 4 of them, lower triangles read, destroyed): the
// tridiagonals d + k N, e + k N (k < 4, the unused places zero) of the matrices scaled by
// 2^-exponent[k]. Returns 0, or k + 1 for a non-finite entry in matrix k.
int reduce_to_tridiagonal_side_by_side(int N, int used, double* re, double* im, double* d,
                                       double* e, int* exponent);

// The tridiagonals tridiagonal_trace_norms iterates at once (a multiple of four): a caller
// that makes them a few at a time had better hand over this many in one call.
int tridiagonal_group();

// For matrices laid as trace_norms takes them, the sum over the eigenvalues p > 0 of -p ln p
// (a von Neumann entropy when they are density matrices), by the same reduction and
// iteration; the same returns.
int entropy_sums(int N, int count, double* re, double* im, double* sums);

}  // namespace fast

#endif
