#ifndef QUENCH_TENSOR_TENSOR_HPP
#define QUENCH_TENSOR_TENSOR_HPP

// Thin by-address wrappers over LAPACK and BLAS, instantiated for double and
// std::complex<double>. They own their workspaces and hand `info` back untouched;
// deciding what a status means is the caller's business.
//
// Matrices are the row-major arrays of the containers; the column-major routines see
// their transpose. Each wrapper passes its arguments exactly as documented below, and the
// callers account for the transposition.

#include <complex>

template <class T>
int mysheev(char JOBZ, char UPLO, int N, const T* A, int lda, const double* w, int* info);

template <class T>
int mygeev(char JOBL, char JOBR, int N, const T* A, const std::complex<double>* w, const T* VL,
           const T* VR, int* info);

template <class T>
int mygesvd(char JOBU, char JOBVT, int M, int N, const T* A, int lda, const double* S, const T* U,
            int ldu, const T* V, int ldv, int* info);

template <class T>
int mygesdd(char JOBU, char JOBVT, int M, int N, const T* A, int lda, const double* S, const T* U,
            int ldu, const T* V, int ldv, int* info);

template <class T>
void mygemm(char op1, char op2, int M, int N, int K, const T* A, int lda, const T* B, int ldb, T* C,
            int ldc);

// Row-major c (L x N) = a (L x M) * b (M x N).
template <class T>
void mmul(int L, int M, int N, const T* a, const T* b, T* c);

// A is M x N row-major with rows lda apart: OP 'T' gives y = A x, 'N' gives y = A^T x,
// 'C' gives y = conj(A) x.
template <class T>
void mygemv(int M, int N, const T* A, int lda, const T* x, T* y, char OP);

// Conjugates vec1 for complex elements.
template <class T>
T mydot(int L, const T* vec1, const T* vec2);

template <class T>
T myrand();


// Real symmetric eigenproblems and a QR factorisation, for the symmetry-sector route. These
// take column-major arrays as LAPACK defines them and return its status.

// The eigenvalues il..iu (1-based, ascending) of the upper triangle of A, with their vectors in
// Z when JOBZ is 'V'; *found receives their number. A is destroyed.
int mysyevr(char JOBZ, int N, double* A, int lda, int il, int iu, double* w, double* Z, int ldz,
            int* found, int* info);

// All eigenvalues of the upper triangle of A; with JOBZ 'V' A is overwritten by the
// orthonormal eigenvectors, column k belonging to w[k].
int mysyevd(char JOBZ, int N, double* A, int lda, double* w, int* info);

// A = Q R; R is left on and above the diagonal of A.
int mygeqrf(int M, int N, std::complex<double>* A, int lda, std::complex<double>* tau, int* info);

#endif
