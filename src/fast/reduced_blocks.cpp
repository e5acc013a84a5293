#include "fast/reduced_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#ifdef QUENCH_OPENMP
#include <omp.h>
#endif

#include "fast/threads.hpp"
#include "fast/trace_norms.hpp"
#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

namespace {

typedef std::complex<double> cplx;

// The whole of a Hermitian matrix, of which the upper triangle is set, as split parts.
void split_hermitian(const std::vector<cplx>& upper, int dim, double* re, double* im) {
  for (int j = 0; j < dim; ++j)
    for (int i = 0; i <= j; ++i) {
      const cplx z = upper[i + static_cast<std::size_t>(j) * dim];
      re[i + static_cast<std::size_t>(j) * dim] = z.real();
      im[i + static_cast<std::size_t>(j) * dim] = i == j ? 0.0 : z.imag();
      re[j + static_cast<std::size_t>(i) * dim] = z.real();
      im[j + static_cast<std::size_t>(i) * dim] = i == j ? 0.0 : -z.imag();
    }
}

// Below this many elements of M a time takes a few microseconds, less than handing the
// times to the threads.
constexpr long threaded_times_min_elements = 256;

int this_thread() {
#ifdef QUENCH_OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

}  // namespace

void ReducedBlocks::begin_block(int rows, int cols) {
  blocks.emplace_back();
  blocks.back().rows = rows;
  blocks.back().cols = cols;
}

// Configurations related by a symmetry the state keeps share one sector amplitude: their
// terms in an element of M are added up once, here, instead of at every time.
void ReducedBlocks::add_term(int source, int slot, double coef) {
  Block& b = blocks.back();
  for (std::size_t k = static_cast<std::size_t>(b.offset.back()); k < b.slot.size(); ++k)
    if (b.source[k] == source && b.slot[k] == slot) {
      b.coef[k] += coef;
      return;
    }
  b.source.push_back(source);
  b.slot.push_back(slot);
  b.coef.push_back(coef);
}

// Drops the terms of the element just described that cancel (coefficients are products of
// amplitudes of at least 1/8 in size, so what is left near zero is rounding).
void ReducedBlocks::end_element() {
  Block& b = blocks.back();
  std::size_t kept = static_cast<std::size_t>(b.offset.back());
  for (std::size_t k = kept; k < b.slot.size(); ++k) {
    if (std::abs(b.coef[k]) < 1e-12) continue;
    b.source[kept] = b.source[k];
    b.slot[kept] = b.slot[k];
    b.coef[kept] = b.coef[k];
    ++kept;
  }
  b.source.resize(kept);
  b.slot.resize(kept);
  b.coef.resize(kept);
  b.offset.push_back(static_cast<int>(b.slot.size()));
}

void ReducedBlocks::set_reference(const std::vector<Amplitudes>& reference) {
  for (Block& b : blocks) set_reference(b, reference);
}

void ReducedBlocks::eval(const std::vector<Amplitudes>& chain, int count, double* pe) {
  std::fill(pe, pe + count, 0.0);
  for (Block& b : blocks) {
    const int dim = b.low_rank ? b.ref_rank + b.cols : b.rows;
    const std::size_t size = static_cast<std::size_t>(dim) * dim;
    batch_re.resize(size * count);
    batch_im.resize(size * count);
    split_times(b, chain, count);
    norms.resize(static_cast<std::size_t>(count));
    // rho_ref has rank ref_rank, so the difference has at most that many positive
    // eigenvalues (a product state as reference: one).
    const int failed = fast::trace_norms(dim, count, batch_re.data(), batch_im.data(),
                                         norms.data(), b.ref_rank);
    if (failed != 0)
      throw std::runtime_error("eigenvalues of the reduced density matrix difference did not "
                               "converge or met a value that is not finite");
    for (int t = 0; t < count; ++t) pe[t] += norms[t];
  }
  for (int t = 0; t < count; ++t) pe[t] = error_probability(pe[t]);
}

// Each time is worked out whole by one thread, with the single-threaded BLAS and its own
// scratch, so its matrix is the same bit for bit whichever thread takes it. An exception must
// not leave a parallel region: the earliest time's is kept and thrown after it, as the serial
// loop would have thrown it.
void ReducedBlocks::split_times(const Block& b, const std::vector<Amplitudes>& chain, int count) {
  const int dim = b.low_rank ? b.ref_rank + b.cols : b.rows;
  const std::size_t size = static_cast<std::size_t>(dim) * dim;
  const int threads = region_threads();
  scratch.resize(static_cast<std::size_t>(threads));
  std::vector<std::exception_ptr> failure(static_cast<std::size_t>(count));
#ifdef QUENCH_OPENMP
  const bool parallel =
      count > 1 && static_cast<long>(b.rows) * b.cols >= threaded_times_min_elements;
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (parallel)
#endif
  for (int t = 0; t < count; ++t) {
    try {
      Scratch& s = scratch[static_cast<std::size_t>(this_thread())];
      gather(b, chain, t, s.m);
      if (b.low_rank)
        s.low_rank_difference(b);
      else
        s.direct_difference(b);
      split_hermitian(s.rho, dim, batch_re.data() + t * size, batch_im.data() + t * size);
    } catch (...) {
      failure[static_cast<std::size_t>(t)] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : failure)
    if (e) std::rethrow_exception(e);
}

// rho_ref = A A^H = (Q R_A)(Q R_A)^H, from the eigenvectors of whichever of A^H A and A A^H
// is smaller; eigenvalues below 1e-15 are left out, which moves the trace norm by less than
// 1e-12. From A^H A, the columns A v are orthonormalised twice over (Gram-Schmidt), since
// A v / |A v| loses orthogonality for small |A v|.
void ReducedBlocks::set_reference(Block& b, const std::vector<Amplitudes>& reference) {
  std::vector<cplx> m;
  gather(b, reference, 0, m);
  const bool by_columns = b.cols < b.rows;
  const int dim = by_columns ? b.cols : b.rows;
  std::vector<cplx> vectors(static_cast<std::size_t>(dim) * dim, cplx(0.0, 0.0));
  myherk('U', by_columns ? 'C' : 'N', dim, by_columns ? b.rows : b.cols, m.data(), b.rows,
         vectors.data(), dim);
  std::vector<double> weights(static_cast<std::size_t>(dim));
  int info = 0;
  mysheev<cplx>('V', 'U', dim, vectors.data(), dim, weights.data(), &info);
  check_lapack(info, "eigenvalues of the reference reduced density matrix");
  std::vector<std::vector<cplx>> columns;
  for (int i = 0; i < dim; ++i) {
    if (weights[i] <= 1e-15) continue;
    const cplx* v = vectors.data() + static_cast<std::size_t>(i) * dim;
    std::vector<cplx> column(static_cast<std::size_t>(b.rows), cplx(0.0, 0.0));
    if (by_columns)  // A v, of length sqrt(weights[i])
      mygemv<cplx>(b.cols, b.rows, m.data(), b.rows, v, column.data(), 'N');
    else
      for (int row = 0; row < b.rows; ++row) column[row] = v[row] * std::sqrt(weights[i]);
    columns.push_back(std::move(column));
  }
  orthonormalise(b, columns);
  b.low_rank = b.ref_rank + b.cols < b.rows;
  if (!b.low_rank) {
    // From Q R_A, as the low-rank route sees it: the difference then has at most ref_rank
    // positive eigenvalues exactly, which the trace norm relies on.
    b.ref_rho.assign(static_cast<std::size_t>(b.rows) * b.rows, cplx(0.0, 0.0));
    const int rank = b.ref_rank;
    if (rank == 0) return;
    std::vector<cplx> f(static_cast<std::size_t>(b.rows) * rank, cplx(0.0, 0.0));
    mygemm<cplx>('N', 'N', b.rows, rank, rank, b.ref_basis.data(), b.rows, b.ref_r.data(), rank,
                 f.data(), b.rows);
    myherk('U', 'N', b.rows, rank, f.data(), b.rows, b.ref_rho.data(), b.rows);
  }
}

// Columns F = Q R_A with orthonormal Q (classical Gram-Schmidt, each projection done twice).
void ReducedBlocks::orthonormalise(Block& b, const std::vector<std::vector<cplx>>& columns) {
  const int r = static_cast<int>(columns.size());
  const std::size_t rows = static_cast<std::size_t>(b.rows);
  b.ref_rank = r;
  b.ref_basis.assign(rows * r, cplx(0.0, 0.0));
  b.ref_r.assign(static_cast<std::size_t>(r) * r, cplx(0.0, 0.0));
  for (int j = 0; j < r; ++j) {
    std::vector<cplx> f = columns[j];
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < j; ++i) {
        const cplx* q = b.ref_basis.data() + i * rows;
        cplx dot(0.0, 0.0);
        for (std::size_t k = 0; k < rows; ++k) dot += std::conj(q[k]) * f[k];
        for (std::size_t k = 0; k < rows; ++k) f[k] -= dot * q[k];
        b.ref_r[i + static_cast<std::size_t>(j) * r] += dot;
      }
    double norm = 0.0;
    for (const cplx& x : f) norm += std::norm(x);
    norm = std::sqrt(norm);
    b.ref_r[j + static_cast<std::size_t>(j) * r] = norm;
    cplx* q = b.ref_basis.data() + j * rows;
    for (std::size_t k = 0; k < rows; ++k) q[k] = f[k] / norm;
  }
}

// The terms of an element are summed in the order they were described, whatever the number of
// chain sectors; with one sector (a state of definite symmetry) the sector lookup per term is
// left out.
void ReducedBlocks::gather(const Block& b, const std::vector<Amplitudes>& chain, int t,
                   std::vector<cplx>& out) {
  out.resize(static_cast<std::size_t>(b.rows) * b.cols);
  const int* offset = b.offset.data();
  const int* slot = b.slot.data();
  const double* coef = b.coef.data();
  if (chain.size() == 1) {
    const double* re_t = chain[0].re + t * chain[0].stride;
    const double* im_t = chain[0].im + t * chain[0].stride;
    for (std::size_t e = 0; e < out.size(); ++e) {
      double re = 0.0, im = 0.0;
      for (int k = offset[e]; k < offset[e + 1]; ++k) {
        re += coef[k] * re_t[slot[k]];
        im += coef[k] * im_t[slot[k]];
      }
      out[e] = cplx(re, im);
    }
    return;
  }
  // The state lives in at most the four chain sectors.
  if (chain.size() > 4) throw std::logic_error("a chain state in more than four sectors");
  const double* re_t[4];
  const double* im_t[4];
  for (std::size_t s = 0; s < chain.size(); ++s) {
    re_t[s] = chain[s].re + t * chain[s].stride;
    im_t[s] = chain[s].im + t * chain[s].stride;
  }
  const int* source = b.source.data();
  for (std::size_t e = 0; e < out.size(); ++e) {
    double re = 0.0, im = 0.0;
    for (int k = offset[e]; k < offset[e + 1]; ++k) {
      re += coef[k] * re_t[source[k]][slot[k]];
      im += coef[k] * im_t[source[k]][slot[k]];
    }
    out[e] = cplx(re, im);
  }
}

// rho = rho_ref - M M^H, upper triangle only: nothing reads the rest.
void ReducedBlocks::Scratch::direct_difference(const Block& b) {
  rho.resize(b.ref_rho.size());
  myherk('U', 'N', b.rows, b.cols, m.data(), b.rows, rho.data(), b.rows);
  const std::size_t rows = static_cast<std::size_t>(b.rows);
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t i = 0; i <= j; ++i) rho[i + j * rows] = b.ref_rho[i + j * rows] - rho[i + j * rows];
}

// rho = R J R^H (whole), with the non-zero eigenvalues of rho_ref - M M^H.
void ReducedBlocks::Scratch::low_rank_difference(const Block& b) {
  const int ra = b.ref_rank;
  const int c = b.cols;
  const int k = ra + c;
  const std::size_t rows = static_cast<std::size_t>(b.rows);
  // p = Q^H B, then m becomes the part of B outside Q. The products have beta = 0: they write
  // their whole output and read none of it, so it needs no zeros first.
  p.resize(static_cast<std::size_t>(ra) * c);
  if (ra > 0) {
    mygemm<cplx>('C', 'N', ra, c, b.rows, b.ref_basis.data(), b.rows, m.data(), b.rows, p.data(),
                 ra);
    projection.resize(m.size());
    mygemm<cplx>('N', 'N', b.rows, c, ra, b.ref_basis.data(), b.rows, p.data(), ra,
                 projection.data(), b.rows);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] -= projection[i];
  }
  tau.resize(static_cast<std::size_t>(c));
  // The workspace is kept from one time to the next (one per thread): the factorisation is the
  // same with any workspace at least as long as the one asked for.
  thread_local std::vector<cplx> qr_work;
  int info = 0;
  mygeqrf(b.rows, c, m.data(), b.rows, tau.data(), qr_work, &info);
  check_lapack(info, "QR factorisation of the evolved reduced state");

  // R = [[R_A, p], [0, R_B]] and R J, both k x k column-major; every element is written,
  // the strictly lower triangle as zero.
  r.resize(static_cast<std::size_t>(k) * k);
  for (int j = 0; j < ra; ++j) {
    const std::size_t col = static_cast<std::size_t>(j) * k;
    for (int i = 0; i <= j; ++i) r[i + col] = b.ref_r[i + static_cast<std::size_t>(j) * ra];
    for (int i = j + 1; i < k; ++i) r[i + col] = cplx(0.0, 0.0);
  }
  for (int j = 0; j < c; ++j) {
    const std::size_t col = static_cast<std::size_t>(ra + j) * k;
    for (int i = 0; i < ra; ++i) r[i + col] = p[i + static_cast<std::size_t>(j) * ra];
    for (int i = 0; i <= j; ++i) r[ra + i + col] = m[i + static_cast<std::size_t>(j) * rows];
    for (int i = ra + j + 1; i < k; ++i) r[i + col] = cplx(0.0, 0.0);
  }
  rj.resize(r.size());
  const std::size_t negated_from = static_cast<std::size_t>(ra) * k;
  std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(negated_from), rj.begin());
  for (std::size_t e = negated_from; e < r.size(); ++e) rj[e] = -r[e];
  rho.resize(static_cast<std::size_t>(k) * k);
  mygemm<cplx>('N', 'C', k, k, k, rj.data(), k, r.data(), k, rho.data(), k);
}

}  // namespace fast
