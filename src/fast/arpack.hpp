/*
 * Declares the two ARPACK calls for real symmetric eigenproblems: dsaupd_c is repeated while ido
 * requests operator products, then dseupd_c extracts the results.
 */
#ifndef QUENCH_FAST_ARPACK_HPP
#define QUENCH_FAST_ARPACK_HPP

// ARPACK-ng's C interface with 32-bit integers, as Debian builds it.
extern "C" {
void dsaupd_c(int* ido, const char* bmat, int n, const char* which, int nev, double tol,
              double* resid, int ncv, double* v, int ldv, int* iparam, int* ipntr, double* workd,
              double* workl, int lworkl, int* info);
// The arguments from bmat to lworkl must be those of the finished dsaupd_c iteration, unmodified.
void dseupd_c(int rvec, const char* howmny, const int* select, double* d, double* z, int ldz,
              double sigma, const char* bmat, int n, const char* which, int nev, double tol,
              double* resid, int ncv, double* v, int ldv, int* iparam, int* ipntr, double* workd,
              double* workl, int lworkl, int* info);
}

#endif
