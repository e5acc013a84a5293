/*
 * Forwards the wrappers to the Fortran symbols of LAPACK and BLAS, which take their arguments by
 * address, so by-value parameters are first copied into locals. Where LAPACK can report its best
 * workspace size, the routine runs twice: a query with lwork = -1, then the real call with a
 * workspace of that length. A negative status from the query ends the wrapper before the real
 * call. The product wrappers need no workspace and pass a zero beta, so their destination is
 * overwritten and may start uninitialised.
 */
#include "tensor.hpp"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

typedef std::complex<double> cplx;

// Fortran returns a complex function value the way C returns this pair of doubles.
struct fortran_complex {
  double re;
  double im;
};

}  // namespace

extern "C" {
// The int arguments must match the integer width of the linked library: one built with 64-bit
// integers would read beyond these 32-bit locals.
void zheev_(const char* jobz, const char* uplo, const int* n, cplx* a, const int* lda, double* w,
            cplx* work, const int* lwork, double* rwork, int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info);
void zgeev_(const char* jobvl, const char* jobvr, const int* n, cplx* a, const int* lda, cplx* w,
            cplx* vl, const int* ldvl, cplx* vr, const int* ldvr, cplx* work, const int* lwork,
            double* rwork, int* info);
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, cplx* a,
             const int* lda, double* s, cplx* u, const int* ldu, cplx* vt, const int* ldvt,
             cplx* work, const int* lwork, double* rwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
void zgesdd_(const char* jobz, const int* m, const int* n, cplx* a, const int* lda, double* s,
             cplx* u, const int* ldu, cplx* vt, const int* ldvt, cplx* work, const int* lwork,
             double* rwork, int* iwork, int* info);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* iwork, int* info);
void zgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
            const cplx* alpha, const cplx* a, const int* lda, const cplx* b, const int* ldb,
            const cplx* beta, cplx* c, const int* ldc);
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc);
void zgemv_(const char* trans, const int* m, const int* n, const cplx* alpha, const cplx* a,
            const int* lda, const cplx* x, const int* incx, const cplx* beta, cplx* y,
            const int* incy);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy);
// Returns the plain pair because std::complex is a C++ class, for which C linkage promises no
// matching return convention; mydot converts it back.
fortran_complex zdotc_(const int* n, const cplx* x, const int* incx, const cplx* y,
                       const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
}

namespace {

// The routines write through pointers the wrappers declare const, as LAPACK's outputs.
template <class T>
T* out(const T* p) {
  // Writing through the result is defined only if the array itself was not created const, so
  // callers must pass storage that may be modified.
  return const_cast<T*>(p);
}

// A workspace query returns the length as a floating-point number in the first work element; the
// complex routines put it in the real part.
int workspace_length(double query) { return static_cast<int>(query); }
int workspace_length(cplx query) { return static_cast<int>(query.real()); }

// Counted in elements: N = 100 gives 912, which is 14592 bytes of complex numbers. A negative N
// counts as 0, so it cannot wrap to a huge unsigned length.
std::size_t workspace_slack(int N) { return 4 * static_cast<std::size_t>(std::max(N, 0)) + 512; }

}  // namespace

// Hermitian eigenproblem; w receives the eigenvalues in ascending order and, with JOBZ 'V', A is
// replaced by the eigenvectors. The routine sees the transpose of a row-major A, which is its
// conjugate: vector k lies in row k and is the conjugate of an eigenvector of A. For the same
// reason UPLO 'U' reads what is the lower triangle in row-major terms.
template <>
int mysheev<cplx>(char JOBZ, char UPLO, int N, const cplx* A, int lda, const double* w,
                  int* info) {
  const char jobz = JOBZ, uplo = UPLO;
  const int n = N, ld = lda;
  // zheev needs 3N - 2 reals; the floor of 1 covers N = 0, where the formula gives -2 and would
  // wrap when cast to an unsigned length.
  std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 3 * N - 2)));
  cplx query(0.0, 0.0);
  int lwork = -1;
  zheev_(&jobz, &uplo, &n, out(A), &ld, out(w), &query, &lwork, rwork.data(), info);
  // Negative means an illegal argument, so a second call would fail as well. A positive status,
  // failure to converge, can only come from the real call.
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query));
  // OpenBLAS's optimised zgemv kernels, which the tridiagonal reduction calls on this
  // workspace and on rows of the matrix, read up to a few KiB past the end of either; one that
  // ends on the last page of its own mapping, or at the top of the heap, then faults. The slack
  // keeps those reads inside the allocation: the matrix is solved in a copy that has it, with
  // the same leading dimension.
  std::vector<cplx> work(static_cast<std::size_t>(lwork) + workspace_slack(N));
  // The matrix's last element is a(N - 1, N - 1): nothing past it belongs to the caller.
  const std::size_t size =
      N > 0 ? static_cast<std::size_t>(std::max(lda, 0)) * (N - 1) + static_cast<std::size_t>(N) : 0;
  // With lda = 5 and N = 3 the size is 5 * 2 + 3 = 13, not 15, as the last column ends at its
  // third element. The slack comes on top of that.
  std::vector<cplx> matrix(size + workspace_slack(N));
  std::copy(A, A + size, matrix.begin());
  zheev_(&jobz, &uplo, &n, matrix.data(), &ld, out(w), work.data(), &lwork, rwork.data(), info);
  // Runs whatever the status is, so A is overwritten after a failed solve too, as it would be when
  // solving in place. Gaps between columns return with the values they had.
  std::copy(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(size), out(A));
  return *info;
}

// Solves directly in the caller's array, without the padded copy of the complex form. A symmetric
// matrix equals its transpose, so only the meaning of UPLO flips for row-major data. dsyev takes
// no separate real workspace.
template <>
int mysheev<double>(char JOBZ, char UPLO, int N, const double* A, int lda, const double* w,
                    int* info) {
  const char jobz = JOBZ, uplo = UPLO;
  const int n = N, ld = lda;
  double query = 0.0;
  int lwork = -1;
  dsyev_(&jobz, &uplo, &n, out(A), &ld, out(w), &query, &lwork, info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_(&jobz, &uplo, &n, out(A), &ld, out(w), work.data(), &lwork, info);
  return *info;
}

// General eigenproblem with N as every leading dimension, so A, VL and VR must be tightly packed;
// A is destroyed. For a row-major A the routine works on the transpose: its right vectors v
// satisfy v^T A = lambda v^T, and the conjugates of its left vectors are right eigenvectors of A.
template <>
int mygeev<cplx>(char JOBL, char JOBR, int N, const cplx* A, const cplx* w, const cplx* VL,
                 const cplx* VR, int* info) {
  const char jobl = JOBL, jobr = JOBR;
  const int n = N;
  std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 2 * N)));
  cplx query(0.0, 0.0);
  int lwork = -1;
  zgeev_(&jobl, &jobr, &n, out(A), &n, out(w), out(VL), &n, out(VR), &n, &query, &lwork,
         rwork.data(), info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query));
  std::vector<cplx> work(static_cast<std::size_t>(lwork));
  zgeev_(&jobl, &jobr, &n, out(A), &n, out(w), out(VL), &n, out(VR), &n, work.data(), &lwork,
         rwork.data(), info);
  return *info;
}

// No real general eigen-solver: the real form leaves everything as it was.
template <>
int mygeev<double>(char, char, int, const double*, const cplx*, const double*, const double*,
                   int*) {
  // The status is not written either, so info still holds whatever the caller stored in it.
  return 0;
}

// For a row-major A with N rows and M columns the factors trade places: the array filled as U,
// read by rows, is the right factor of A, and the one filled as V is the left.
template <>
int mygesvd<cplx>(char JOBU, char JOBVT, int M, int N, const cplx* A, int lda, const double* S,
                  const cplx* U, int ldu, const cplx* V, int ldv, int* info) {
  const char jobu = JOBU, jobvt = JOBVT;
  const int m = M, n = N, la = lda, lu = ldu, lv = ldv;
  // No query here: zgesvd needs at least 2 * min + max elements, which 5 * max covers. For M = 4,
  // N = 3 that is 20 against 10.
  int lwork = 5 * std::max(M, N);
  std::vector<cplx> work(static_cast<std::size_t>(std::max(1, lwork)));
  std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 5 * std::min(M, N))));
  zgesvd_(&jobu, &jobvt, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, work.data(),
          &lwork, rwork.data(), info);
  return *info;
}

// Same exchange of factors as in the complex form.
template <>
int mygesvd<double>(char JOBU, char JOBVT, int M, int N, const double* A, int lda,
                    const double* S, const double* U, int ldu, const double* V, int ldv,
                    int* info) {
  const char jobu = JOBU, jobvt = JOBVT;
  const int m = M, n = N, la = lda, lu = ldu, lv = ldv;
  // dgesvd needs the larger of 3 * min + max and 5 * min; for M = 4, N = 3 that is 15, and 40 are
  // given. There is no rwork, as the real routine keeps its scratch in work.
  int lwork = 10 * std::max(M, N);
  std::vector<double> work(static_cast<std::size_t>(std::max(1, lwork)));
  dgesvd_(&jobu, &jobvt, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, work.data(),
          &lwork, info);
  return *info;
}

// The divide-and-conquer routine takes a single job letter for both factors, so JOBU decides and
// the second letter is ignored.
template <>
int mygesdd<cplx>(char JOBU, char, int M, int N, const cplx* A, int lda, const double* S,
                  const cplx* U, int ldu, const cplx* V, int ldv, int* info) {
  const char jobz = JOBU;
  const int m = M, n = N, la = lda, lu = ldu, lv = ldv;
  const int mmm = std::min(M, N);
  std::vector<int> iwork(static_cast<std::size_t>(std::max(1, 8 * mmm)));
  std::vector<double> rwork(static_cast<std::size_t>(std::max(1, 5 * mmm * mmm + 7 * mmm)));
  cplx query[3] = {};
  int lwork = -1;
  zgesdd_(&jobz, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, query, &lwork,
          rwork.data(), iwork.data(), info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query[0]));
  std::vector<cplx> work(static_cast<std::size_t>(lwork));
  zgesdd_(&jobz, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, work.data(), &lwork,
          rwork.data(), iwork.data(), info);
  return *info;
}

// As in the complex form, JOBU alone selects the factors and the length comes from a query; dgesdd
// needs iwork but no rwork.
template <>
int mygesdd<double>(char JOBU, char, int M, int N, const double* A, int lda, const double* S,
                    const double* U, int ldu, const double* V, int ldv, int* info) {
  const char jobz = JOBU;
  const int m = M, n = N, la = lda, lu = ldu, lv = ldv;
  const int mmm = std::min(M, N);
  std::vector<int> iwork(static_cast<std::size_t>(std::max(1, 8 * mmm)));
  double query[3] = {};
  int lwork = -1;
  dgesdd_(&jobz, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, query, &lwork,
          iwork.data(), info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query[0]));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesdd_(&jobz, &m, &n, out(A), &la, out(S), out(U), &lu, out(V), &lv, work.data(), &lwork,
          iwork.data(), info);
  return *info;
}

// Sizes are those of the column-major routine: op(A) is M x K, op(B) is K x N and C is M x N. C
// must not overlap A or B, because it is written while they are read.
template <>
void mygemm<cplx>(char op1, char op2, int M, int N, int K, const cplx* A, int lda, const cplx* B,
                  int ldb, cplx* C, int ldc) {
  const char ta = op1, tb = op2;
  const int m = M, n = N, k = K, la = lda, lb = ldb, lc = ldc;
  const cplx one(1.0, 0.0), zero(0.0, 0.0);
  zgemm_(&ta, &tb, &m, &n, &k, &one, A, &la, B, &lb, &zero, C, &lc);
}

template <>
void mygemm<double>(char op1, char op2, int M, int N, int K, const double* A, int lda,
                    const double* B, int ldb, double* C, int ldc) {
  const char ta = op1, tb = op2;
  const int m = M, n = N, k = K, la = lda, lb = ldb, lc = ldc;
  const double one = 1.0, zero = 0.0;
  dgemm_(&ta, &tb, &m, &n, &k, &one, A, &la, B, &lb, &zero, C, &lc);
}

// Column-major c^T = b^T a^T is row-major c = a b, hence b first.
template <class T>
void mmul(int L, int M, int N, const T* a, const T* b, T* c) {
  // For L = 2, M = 3, N = 4 the routine multiplies a 4 x 3 by a 3 x 2 matrix into a 4 x 2 one. The
  // leading dimensions 4, 3 and 4 are the row lengths of b, a and c, so the arrays must be stored
  // without gaps.
  mygemm<T>('N', 'N', N, L, M, b, N, a, M, c, N);
}

// The routine is given N rows and M columns, so it sees the row-major A transposed.
template <>
void mygemv<cplx>(int M, int N, const cplx* A, int lda, const cplx* x, cplx* y, char OP) {
  const char op = OP;
  const int m = M, n = N, ld = lda, inc = 1;
  const cplx eins(1.0, 0.0), null(0.0, 0.0);
  // A 2 x 3 row-major A is announced as 3 rows by 2 columns, so 'T' reads 3 entries of x and
  // writes 2 of y, while 'N' reads 2 and writes 3. lda must be at least N, and y must not overlap
  // x or A.
  zgemv_(&op, &n, &m, &eins, A, &ld, x, &inc, &null, y, &inc);
}

// For real elements 'C' gives the same result as 'T'.
template <>
void mygemv<double>(int M, int N, const double* A, int lda, const double* x, double* y, char OP) {
  const char op = OP;
  const int m = M, n = N, ld = lda, inc = 1;
  const double eins = 1.0, null = 0.0;
  dgemv_(&op, &n, &m, &eins, A, &ld, x, &inc, &null, y, &inc);
}

// Swapping the two vectors conjugates the result, so the order of arguments matters. Both are read
// as contiguous arrays.
template <>
cplx mydot<cplx>(int L, const cplx* vec1, const cplx* vec2) {
  const int n = L, one = 1;
  const fortran_complex r = zdotc_(&n, vec1, &one, vec2, &one);
  return cplx(r.re, r.im);
}

template <>
double mydot<double>(int L, const double* vec1, const double* vec2) {
  const int n = L, one = 1;
  return ddot_(&n, vec1, &one, vec2, &one);
}

// Uniform in [0, 1), from the process-wide drand48 state that srand48 seeds. Any extra draw, of
// either element type, shifts the numbers that follow.
template <>
double myrand<double>() {
  return drand48();
}

// The imaginary part is drawn first.
template <>
cplx myrand<cplx>() {
  // Two statements fix the order: arguments inside one constructor call may be evaluated in either
  // order, which could swap the parts between builds. Draws of 0.1 and then 0.7 give 0.7 + 0.1i.
  const double d1 = drand48();
  const double d2 = drand48();
  return cplx(d2, d1);
}

// The header declares these instantiations extern and the template body is visible only here, so
// callers would not link without them.
template void mmul<double>(int, int, int, const double*, const double*, double*);
template void mmul<cplx>(int, int, int, const cplx*, const cplx*, cplx*);

extern "C" {
void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, int* isuppz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info);
void zgeqrf_(const int* m, const int* n, cplx* a, const int* lda, cplx* tau, cplx* work,
             const int* lwork, int* info);
}

// Selects eigenvalues by index: il = 1, iu = 5 gives the five lowest. LAPACK wants 1 <= il <= iu
// <= N for a non-empty matrix, and w needs room for N values even when fewer are selected.
int mysyevr(char JOBZ, int N, double* A, int lda, int il, int iu, double* w, double* Z, int ldz,
            int* found, int* info) {
  const char jobz = JOBZ, range = 'I', uplo = 'U';
  // LAPACK rejects a leading dimension below 1 even when no vectors are wanted, so a caller
  // without Z may pass 0.
  const int n = N, la = lda, lo = il, hi = iu, lz = std::max(1, ldz);
  // With range 'I' the bounds vl and vu are not used; an abstol of zero selects the routine's
  // default tolerance.
  const double vl = 0.0, vu = 0.0, abstol = 0.0;
  std::vector<int> isuppz(static_cast<std::size_t>(2 * std::max(1, N)));
  double query = 0.0;
  int iquery = 0, lwork = -1, liwork = -1;
  double zdummy = 0.0;
  // Z may be null when JOBZ is 'N'; the dummy then supplies a valid address. With 'V' it must
  // point to real storage for the vectors.
  double* z = Z ? Z : &zdummy;
  dsyevr_(&jobz, &range, &uplo, &n, A, &la, &vl, &vu, &lo, &hi, &abstol, found, w, z, &lz,
          isuppz.data(), &query, &lwork, &iquery, &liwork, info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query));
  // The integer workspace length comes back as an int and needs no conversion.
  liwork = std::max(1, iquery);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevr_(&jobz, &range, &uplo, &n, A, &la, &vl, &vu, &lo, &hi, &abstol, found, w, z, &lz,
          isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, info);
  return *info;
}

// Starts from an empty workspace, so the overload below allocates one for this call alone.
int mygeqrf(int M, int N, cplx* A, int lda, cplx* tau, int* info) {
  std::vector<cplx> work;
  return mygeqrf(M, N, A, lda, tau, work, info);
}

// A workspace longer than the one asked for leaves the block size, and so the factorisation,
// as it is.
int mygeqrf(int M, int N, cplx* A, int lda, cplx* tau, std::vector<cplx>& work, int* info) {
  const int m = M, n = N, la = lda;
  cplx query(0.0, 0.0);
  int lwork = -1;
  // Besides R, the factorisation leaves the Householder vectors below the diagonal of A, with
  // their scale factors in tau, which needs min(M, N) entries.
  zgeqrf_(&m, &n, A, &la, tau, &query, &lwork, info);
  if (*info < 0) return *info;
  lwork = std::max(1, workspace_length(query));
  // Only grows: if an earlier call left 640 elements and this one asks for 320, all 640 stay and
  // are offered. The old contents don't matter, as the routine treats them as scratch.
  if (work.size() < static_cast<std::size_t>(lwork)) work.resize(static_cast<std::size_t>(lwork));
  // The vector's length may exceed what an int can hold, so it is capped before the conversion.
  lwork = static_cast<int>(std::min<std::size_t>(work.size(), std::numeric_limits<int>::max()));
  zgeqrf_(&m, &n, A, &la, tau, work.data(), &lwork, info);
  return *info;
}

extern "C" void zherk_(const char* uplo, const char* trans, const int* n, const int* k,
                       const double* alpha, const cplx* a, const int* lda, const double* beta,
                       cplx* c, const int* ldc);

// A zero beta discards the old contents of the chosen triangle. The other triangle keeps its old
// values, so a caller that needs the full matrix must mirror the result with conjugation. A and C
// must not overlap.
void myherk(char UPLO, char TRANS, int N, int K, const cplx* A, int lda, cplx* C, int ldc) {
  const char uplo = UPLO, trans = TRANS;
  const int n = N, k = K, la = lda, lc = ldc;
  const double one = 1.0, zero = 0.0;
  zherk_(&uplo, &trans, &n, &k, &one, A, &la, &zero, C, &lc);
}
