#ifndef QUENCH_TENSOR_TENSOR_HPP
#define QUENCH_TENSOR_TENSOR_HPP

// By-address wrappers over LAPACK and BLAS, instantiated for double and std::complex<double>.
// Each one only fixes calling conventions and owns its workspace; `info` comes back
// untouched, since what a status means is the caller's business.
//
// Matrices are the row-major arrays of the containers; the column-major routines see
// their transpose. Each wrapper passes its arguments exactly as documented below, and the
// callers account for the transposition.

#include <complex>
#include <vector>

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

// The two element types every wrapper exists for, defined in tensor.cpp. Declaring these
// specialisations lets a caller's use refer to them rather than to the primary template.
typedef std::complex<double> tensor_cplx;
template <> int mysheev<double>(char, char, int, const double*, int, const double*, int*);
template <> int mysheev<tensor_cplx>(char, char, int, const tensor_cplx*, int, const double*,
                                     int*);
template <> int mygeev<double>(char, char, int, const double*, const tensor_cplx*,
                               const double*, const double*, int*);
template <> int mygeev<tensor_cplx>(char, char, int, const tensor_cplx*, const tensor_cplx*,
                                    const tensor_cplx*, const tensor_cplx*, int*);
template <> int mygesvd<double>(char, char, int, int, const double*, int, const double*,
                                const double*, int, const double*, int, int*);
template <> int mygesvd<tensor_cplx>(char, char, int, int, const tensor_cplx*, int,
                                     const double*, const tensor_cplx*, int, const tensor_cplx*,
                                     int, int*);
template <> int mygesdd<double>(char, char, int, int, const double*, int, const double*,
                                const double*, int, const double*, int, int*);
template <> int mygesdd<tensor_cplx>(char, char, int, int, const tensor_cplx*, int,
                                     const double*, const tensor_cplx*, int, const tensor_cplx*,
                                     int, int*);
template <> void mygemm<double>(char, char, int, int, int, const double*, int, const double*,
                                int, double*, int);
template <> void mygemm<tensor_cplx>(char, char, int, int, int, const tensor_cplx*, int,
                                     const tensor_cplx*, int, tensor_cplx*, int);
template <> void mygemv<double>(int, int, const double*, int, const double*, double*, char);
template <> void mygemv<tensor_cplx>(int, int, const tensor_cplx*, int, const tensor_cplx*,
                                     tensor_cplx*, char);
template <> double mydot<double>(int, const double*, const double*);
template <> tensor_cplx mydot<tensor_cplx>(int, const tensor_cplx*, const tensor_cplx*);
template <> double myrand<double>();
template <> tensor_cplx myrand<tensor_cplx>();
extern template void mmul<double>(int, int, int, const double*, const double*, double*);
extern template void mmul<tensor_cplx>(int, int, int, const tensor_cplx*, const tensor_cplx*,
                                       tensor_cplx*);

// Real symmetric eigenproblems and a QR factorisation, for the symmetry-sector route. These
// take column-major arrays as LAPACK defines them and return its status.

// The eigenvalues il..iu (1-based, ascending) of the upper triangle of A, with their vectors in
// Z when JOBZ is 'V'; *found receives their number. A is destroyed.
int mysyevr(char JOBZ, int N, double* A, int lda, int il, int iu, double* w, double* Z, int ldz,
            int* found, int* info);

// A = Q R; R is left on and above the diagonal of A.
int mygeqrf(int M, int N, std::complex<double>* A, int lda, std::complex<double>* tau, int* info);
// The same in a workspace the caller keeps (grown to what LAPACK asks for), for many small
// factorisations one after the other.
int mygeqrf(int M, int N, std::complex<double>* A, int lda, std::complex<double>* tau,
            std::vector<std::complex<double>>& work, int* info);

// C = A A^H (TRANS 'N', A is N x K) or A^H A (TRANS 'C', A is K x N), column-major; only the
// UPLO triangle of C is written.
void myherk(char UPLO, char TRANS, int N, int K, const std::complex<double>* A, int lda,
            std::complex<double>* C, int ldc);

#endif
