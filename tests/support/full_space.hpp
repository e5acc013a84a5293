#ifndef QUENCH_TESTS_SUPPORT_FULL_SPACE_HPP
#define QUENCH_TESTS_SUPPORT_FULL_SPACE_HPP

// An independent route to a whole run for chains too long for dense matrices (L = 14, 16):
// the sparse Hamiltonian of the whole 2^L space straight from the bit rules, its lowest levels
// by Lanczos with full reorthogonalisation, the evolution by Krylov steps, the reduced matrix
// of the block by plain loops and the trace norm from LAPACK. It shares no code with the
// engine: no symmetry sectors, no Chebyshev expansion, no batching, so an agreement means
// something.
//
// Conventions as in oracle.hpp: site i is bit i of a configuration, a set bit is up.

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

#include "oracle.hpp"

extern "C" {
void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
            const int* lda, double* w, std::complex<double>* work, const int* lwork,
            double* rwork, int* info);
void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz,
            double* work, int* info);
void dstevx_(const char* jobz, const char* range, const int* n, double* d, double* e,
             const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, double* work,
             int* iwork, int* ifail, int* info);
}

namespace testing_support {
namespace full_space {

struct Couplings {
  double jxy, jz, hx;
};

// Real symmetric, compressed rows.
struct Sparse {
  int dim = 0;
  std::vector<int> row_start{0};
  std::vector<int> column;
  std::vector<double> value;
  std::vector<double> diagonal;  // also stored in the rows
  bool is_diagonal = true;
  double norm_bound = 0.0;  // largest absolute row sum
};

inline Sparse hamiltonian(int L, const Couplings& c) {
  Sparse h;
  h.dim = 1 << L;
  h.diagonal.resize(h.dim);
  h.is_diagonal = c.jxy == 0.0 && c.hx == 0.0;
  for (int x = 0; x < h.dim; ++x) {
    double diag = 0.0, row_sum = 0.0;
    for (int b = 0; b + 1 < L; ++b) {
      const bool parallel = ((x >> b) & 1) == ((x >> (b + 1)) & 1);
      diag += (parallel ? 0.25 : -0.25) * c.jz;
      if (!parallel && c.jxy != 0.0) {
        h.column.push_back(x ^ (3 << b));
        h.value.push_back(c.jxy / 2);
        row_sum += std::abs(c.jxy / 2);
      }
    }
    for (int s = 0; s < L && c.hx != 0.0; ++s) {
      h.column.push_back(x ^ (1 << s));
      h.value.push_back(c.hx / 2);
      row_sum += std::abs(c.hx / 2);
    }
    h.column.push_back(x);
    h.value.push_back(diag);
    h.diagonal[x] = diag;
    h.row_start.push_back(static_cast<int>(h.column.size()));
    h.norm_bound = std::max(h.norm_bound, row_sum + std::abs(diag));
  }
  return h;
}

template <class T>
void multiply(const Sparse& h, const std::vector<T>& in, std::vector<T>& out) {
  out.assign(h.dim, T(0));
  for (int r = 0; r < h.dim; ++r) {
    T sum(0);
    for (int k = h.row_start[r]; k < h.row_start[r + 1]; ++k) sum += h.value[k] * in[h.column[k]];
    out[r] = sum;
  }
}

template <class T>
T dot(const std::vector<T>& x, const std::vector<T>& y) {  // x^H y
  T sum(0);
  for (std::size_t i = 0; i < x.size(); ++i) sum += std::conj(x[i]) * y[i];
  return sum;
}
inline double dot(const std::vector<double>& x, const std::vector<double>& y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) sum += x[i] * y[i];
  return sum;
}

template <class T>
double norm(const std::vector<T>& x) {
  return std::sqrt(std::abs(dot(x, x)));
}

// w -= sum_k (v_k^H w) v_k, twice: once is not enough to keep a long Krylov basis orthogonal.
template <class T>
void orthogonalise(std::vector<T>& w, const std::vector<std::vector<T>>& basis) {
  for (int pass = 0; pass < 2; ++pass)
    for (const std::vector<T>& v : basis) {
      const T c = dot(v, w);
      for (std::size_t i = 0; i < w.size(); ++i) w[i] -= c * v[i];
    }
}

struct Pair {
  double value;
  std::vector<double> vector;
};

// The lowest eigenpair of the tridiagonal matrix (alpha, beta), by bisection and inverse
// iteration.
inline Pair lowest_of_tridiagonal(std::vector<double> alpha, std::vector<double> beta) {
  const int n = static_cast<int>(alpha.size()), one = 1;
  beta.resize(std::max(n, 1));
  const double unused = 0.0, abstol = 0.0;
  int found = 0, info = 0;
  double w[1];
  std::vector<double> z(n), work(5 * n);
  std::vector<int> iwork(5 * n), ifail(n);
  dstevx_("V", "I", &n, alpha.data(), beta.data(), &unused, &unused, &one, &one, &abstol, &found,
          w, z.data(), &n, work.data(), iwork.data(), ifail.data(), &info);
  if (info != 0 || found != 1) throw std::runtime_error("dstevx failed");
  return {w[0], z};
}

// The lowest eigenpair of h in the complement of `locked` (orthonormal), by Lanczos from a
// random start with full reorthogonalisation, run until the Ritz residual is below
// 1e-11 times the Hamiltonian's norm bound (or the Krylov space is invariant).
inline Pair lowest_pair(const Sparse& h, const std::vector<std::vector<double>>& locked,
                        unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(h.dim);
  for (double& x : v) x = normal(gen);
  orthogonalise(v, locked);
  const double start_norm = norm(v);
  for (double& x : v) x /= start_norm;

  const double tolerance = 1e-11 * std::max(h.norm_bound, 1e-300);
  const int complement = h.dim - static_cast<int>(locked.size());
  const int max_steps = std::min(complement, 1500);
  std::vector<std::vector<double>> basis{v};
  std::vector<double> alpha, beta, w;
  Pair ritz{0.0, {}};
  bool converged = false;
  for (int j = 0; j < max_steps; ++j) {
    multiply(h, basis[j], w);
    alpha.push_back(dot(basis[j], w));
    orthogonalise(w, locked);
    orthogonalise(w, basis);
    const double b = norm(w);
    // An invariant Krylov space, or the whole complement, is exact.
    const bool exact = b <= tolerance * 1e-3 || j + 1 == complement;
    if (exact || j + 1 == max_steps || j % 10 == 9) {
      ritz = lowest_of_tridiagonal(alpha, beta);
      converged = exact || b * std::abs(ritz.vector.back()) <= tolerance;
      if (converged || j + 1 == max_steps) break;
    }
    beta.push_back(b);
    for (double& x : w) x /= b;
    basis.push_back(w);
  }
  if (!converged) throw std::runtime_error("Lanczos: the lowest level did not converge");
  std::vector<double> x(h.dim, 0.0);
  for (std::size_t k = 0; k < ritz.vector.size(); ++k)
    for (int i = 0; i < h.dim; ++i) x[i] += ritz.vector[k] * basis[k][i];
  orthogonalise(x, locked);
  const double x_norm = norm(x);
  for (double& e : x) e /= x_norm;
  return {ritz.value, x};
}

// The `count` lowest eigenvalues with their multiplicities: each next one is the lowest level
// in the complement of the eigenvectors found so far, so a degenerate level shows up as often
// as it is degenerate.
inline std::vector<double> lowest_levels(const Sparse& h, int count) {
  if (h.is_diagonal) {
    std::vector<double> d = h.diagonal;
    std::sort(d.begin(), d.end());
    d.resize(std::min<std::size_t>(count, d.size()));
    return d;
  }
  std::vector<std::vector<double>> locked;
  std::vector<double> levels;
  for (int k = 0; k < count && k < h.dim; ++k) {
    Pair p = lowest_pair(h, locked, 1234u + k);
    levels.push_back(p.value);
    locked.push_back(std::move(p.vector));
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

// The initial state. A diagonal Hamiltonian takes the configuration of lowest position among
// those of lowest energy; any other must have a simple ground level (the caller checks), whose
// eigenvector is the state up to a phase, which no reduced matrix sees.
inline std::vector<cplx> ground_state(const Sparse& h) {
  std::vector<cplx> psi(h.dim, 0.0);
  if (h.is_diagonal) {
    const double lowest = *std::min_element(h.diagonal.begin(), h.diagonal.end());
    const double tie = 1e-13 * h.norm_bound;
    int x = 0;
    while (h.diagonal[x] > lowest + tie) ++x;
    psi[x] = 1.0;
    return psi;
  }
  const Pair p = lowest_pair(h, {}, 99u);
  for (int i = 0; i < h.dim; ++i) psi[i] = p.vector[i];
  return psi;
}

inline double energy(const Sparse& h, const std::vector<cplx>& psi) {
  std::vector<cplx> h_psi;
  multiply(h, psi, h_psi);
  return dot(psi, h_psi).real();
}

// psi <- exp(-i h t) psi by Krylov steps of `krylov_size` Lanczos vectors; each step is as long
// as the usual a-posteriori estimate beta_m |e_m^T exp(-i T_m dt) e_1| allows at 1e-13.
inline void evolve(const Sparse& h, std::vector<cplx>& psi, double t, int krylov_size = 40) {
  const double psi_norm = norm(psi);
  const int m_max = std::min(krylov_size, h.dim);
  double remaining = t;
  while (remaining > 0.0) {
    std::vector<std::vector<cplx>> basis{psi};
    for (cplx& x : basis[0]) x /= psi_norm;
    std::vector<double> alpha, beta;
    std::vector<cplx> w;
    double last_beta = 0.0;
    for (int j = 0; j < m_max; ++j) {
      multiply(h, basis[j], w);
      alpha.push_back(dot(basis[j], w).real());
      orthogonalise(w, basis);
      last_beta = norm(w);
      if (j + 1 == m_max || last_beta <= 1e-14 * h.norm_bound) break;
      beta.push_back(last_beta);
      for (cplx& x : w) x /= last_beta;
      basis.push_back(w);
    }
    const int m = static_cast<int>(alpha.size());
    std::vector<double> theta = alpha, off = beta, z(static_cast<std::size_t>(m) * m);
    off.resize(std::max(m, 1));
    std::vector<double> work(std::max(1, 2 * m - 2));
    int info = 0;
    dstev_("V", &m, theta.data(), off.data(), z.data(), &m, work.data(), &info);
    if (info != 0) throw std::runtime_error("dstev failed");
    // c = Z exp(-i Theta dt) Z^T e_1
    auto coefficients = [&](double dt) {
      std::vector<cplx> c(m, 0.0);
      for (int k = 0; k < m; ++k) {
        const cplx phase = std::exp(cplx(0.0, -theta[k] * dt)) * z[static_cast<std::size_t>(k) * m];
        for (int r = 0; r < m; ++r) c[r] += z[static_cast<std::size_t>(k) * m + r] * phase;
      }
      return c;
    };
    double dt = remaining;
    std::vector<cplx> c = coefficients(dt);
    while (last_beta * std::abs(c[m - 1]) > 1e-13) c = coefficients(dt /= 2);
    std::fill(psi.begin(), psi.end(), cplx(0.0));
    for (int k = 0; k < m; ++k)
      for (int i = 0; i < h.dim; ++i) psi[i] += psi_norm * c[k] * basis[k][i];
    remaining = dt == remaining ? 0.0 : remaining - dt;
  }
}

// The first site of the block: (L - n) / 2 rounded down.
inline int block_start(int L, int n) { return (L - n) / 2; }

// rho(i, j) = sum over the traced configurations e of psi(i, e) conj(psi(j, e)); bit k of the
// block index is site block_start + k.
inline Dense reduced_block(int L, int n, const std::vector<cplx>& psi) {
  const int a = block_start(L, n), blocks = 1 << n, rest = 1 << (L - n);
  std::vector<cplx> m(static_cast<std::size_t>(blocks) * rest);
  for (int x = 0; x < (1 << L); ++x) {
    const int b = (x >> a) & (blocks - 1);
    const int e = (x & ((1 << a) - 1)) | ((x >> (a + n)) << a);
    m[static_cast<std::size_t>(b) * rest + e] = psi[x];
  }
  Dense rho(blocks);
  for (int i = 0; i < blocks; ++i)
    for (int j = 0; j < blocks; ++j)
      for (int e = 0; e < rest; ++e)
        rho(i, j) += m[static_cast<std::size_t>(i) * rest + e] *
                     std::conj(m[static_cast<std::size_t>(j) * rest + e]);
  return rho;
}

// All eigenvalues of a Hermitian matrix, ascending.
inline std::vector<double> hermitian_eigenvalues(const Dense& a) {
  const int n = a.dim, lwork = std::max(1, 4 * n);
  std::vector<double> w(n), rwork(std::max(1, 3 * n - 2));
  // OpenBLAS's zgemv kernels in the reduction read past the end of the matrix and of the
  // workspace (by up to a column); where that end is the end of the heap, the run faults. Room
  // after both, unused.
  const std::size_t slack = 4 * static_cast<std::size_t>(n) + 512;
  std::vector<cplx> work(static_cast<std::size_t>(lwork) + slack);
  std::vector<cplx> matrix(a.a.begin(), a.a.end());
  matrix.resize(a.a.size() + slack);
  int info = 0;
  // Row-major storage is the transpose, that is the conjugate: the same eigenvalues.
  zheev_("N", "U", &n, matrix.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info);
  if (info != 0) throw std::runtime_error("zheev failed");
  return w;
}

inline double trace_norm(const Dense& a) {
  double sum = 0.0;
  for (double x : hermitian_eigenvalues(a)) sum += std::abs(x);
  return sum;
}

inline double error_probability(const Dense& rho0, const Dense& rho_t) {
  Dense difference = rho0;
  add_scaled(difference, rho_t, -1.0);
  return 0.5 - 0.25 * full_space::trace_norm(difference);
}

// What a whole run prints and writes, at the sampled times only.
struct Run {
  std::vector<double> levels_before, levels_after;
  double energy = 0.0;
  std::vector<double> error_probabilities;  // at the sampled times
};

// `times` ascending.
inline Run run(int L, int n, const Couplings& before, const Couplings& after,
               const std::vector<double>& times) {
  const Sparse h0 = hamiltonian(L, before), h1 = hamiltonian(L, after);
  Run r;
  r.levels_before = lowest_levels(h0, 5);
  r.levels_after = lowest_levels(h1, 5);
  std::vector<cplx> psi = ground_state(h0);
  r.energy = energy(h1, psi);
  const Dense rho0 = reduced_block(L, n, psi);
  double now = 0.0;
  for (double t : times) {
    evolve(h1, psi, t - now);
    now = t;
    r.error_probabilities.push_back(error_probability(rho0, reduced_block(L, n, psi)));
  }
  return r;
}

}  // namespace full_space
}  // namespace testing_support

#endif
