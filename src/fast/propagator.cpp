#include "fast/propagator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "fast/sliced_gemm.hpp"
#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

namespace {

typedef std::complex<double> cplx;

}  // namespace

Propagator::Propagator(const CsrBlock& h, double lower, double upper,
                       const std::vector<double>& state, const RouteLimits& limits)
    : h_(&h), window_(spectral_window(lower, upper)), re_(state), im_(state.size(), 0.0) {
  if (!(std::isfinite(lower) && std::isfinite(upper) && lower <= upper))
    throw std::invalid_argument("a propagator needs a finite spectral interval");
  if (state.size() != dim()) throw std::invalid_argument("the state does not fit the block");
  const ExpansionPlan plan = plan_expansion(h.dim, h.column.size(), window_.half_width, limits);
  chunk_ = plan.evolution.chunk_terms;
  term_limit_ = plan.evolution.term_limit;
  dense_ = plan.through_eigenvectors;
  if (dense_) decompose_fully();
}

void Propagator::decompose_fully() {
  const int d = h_->dim;
  std::vector<double> h = dense_of(*h_);
  int found = 0, info = 0;
  energies_.assign(static_cast<std::size_t>(d), 0.0);
  modes_.assign(static_cast<std::size_t>(d) * d, 0.0);
  mysyevr('V', d, h.data(), d, 1, d, energies_.data(), modes_.data(), d, &found, &info);
  check_lapack(info, "diagonalisation of the quenched Hamiltonian");
  weights_.assign(static_cast<std::size_t>(d), 0.0);
  mygemm<double>('T', 'N', d, 1, d, modes_.data(), d, re_.data(), d, weights_.data(), d);
}

void Propagator::evolve_block(const std::vector<double>& times, std::size_t first, int count) {
  if (first != next_first_ || count < 1 || count > times_per_block || first + count > times.size())
    throw std::logic_error("the propagator's blocks of times must follow each other");
  next_first_ = first + static_cast<std::size_t>(count);
  evolve_span(times.data() + first, count, first + count < times.size());
}

void Propagator::evolve_span(const double* times, int count, bool more) {
  if (count < 1 || count > times_per_block)
    throw std::logic_error("a block of times holds 1 to 64 times");
  if (dense_) return evolve_block_dense(times, count);
  evolve_block_expansion(times, count, more);
}

// Terms first_term .. first_term + count - 1 of v_{j+1} = 2 (H - c) / h v_j - v_{j-1}, on real
// and imaginary parts alike (both from one pass over the block), into v_ as a dim x 2 count
// matrix; the two vectors before the chunk come from tail_, which then keeps the chunk's last
// two for the next one. Every element of v_ is written, so it is only resized.
void Propagator::chebyshev_chunk(int first_term, int count) {
  const std::size_t d = dim();
  v_.resize(d * 2 * count);
  tail_.resize(d * 4);
  hx_.resize(2 * d);
  double* const base[2] = {v_.data(), v_.data() + d * count};
  double* const tail[2] = {tail_.data(), tail_.data() + 2 * d};  // v_{first - 2}, v_{first - 1}
  for (int k = 0; k < count; ++k) {
    const int j = first_term + k;
    if (j == 0) {
      std::copy(re_.begin(), re_.end(), base[0]);
      std::copy(im_.begin(), im_.end(), base[1]);
      continue;
    }
    const double* cur[2];
    const double* prev[2];
    for (int part = 0; part < 2; ++part) {
      cur[part] = k >= 1 ? base[part] + (k - 1) * d : tail[part] + d;
      prev[part] = k >= 2 ? base[part] + (k - 2) * d : k == 1 ? tail[part] + d : tail[part];
    }
    multiply_pair(*h_, cur[0], cur[1], hx_.data(), hx_.data() + d);
    for (int part = 0; part < 2; ++part)
      next_chebyshev(j, hx_.data() + part * d, cur[part], prev[part], base[part] + k * d);
  }
  // Only the last chunk of a block can be shorter than two, and nothing follows it.
  if (count >= 2)
    for (int part = 0; part < 2; ++part)
      std::copy(base[part] + (count - 2) * d, base[part] + count * d, tail[part]);
}

// Vector j of one part from H v_{j-1} (hx), v_{j-1} (cur) and v_{j-2} (prev).
void Propagator::next_chebyshev(int j, const double* hx, const double* cur, const double* prev,
                                double* next) const {
  const std::size_t d = dim();
  const double factor = j == 1 ? 1.0 : 2.0;
  for (std::size_t i = 0; i < d; ++i) {
    next[i] = factor * (hx[i] - window_.centre * cur[i]) / window_.half_width;
    if (j > 1) next[i] -= prev[i];
  }
}

// The chunk's rows of the coefficient matrix (2 count x 2 m): (2 - [j = 0]) (-i)^j J_j(h s)
// exp(-i c s) for the real and imaginary parts of each vector, at every time s of the block.
// Every element is written, so gamma_ is only resized.
void Propagator::chunk_coefficients(int first_term, int count, int terms) {
  const std::size_t ld = static_cast<std::size_t>(2 * count);
  gamma_.resize(ld * 2 * m_);
  for (int t = 0; t < m_; ++t) {
    cplx& power = power_[t];
    const cplx shift = shift_[t];
    for (int k = 0; k < count; ++k) {
      const int j = first_term + k;
      const double bessel = bessel_[static_cast<std::size_t>(t) * terms + j];
      const cplx alpha = (j == 0 ? 1.0 : 2.0) * bessel * power * shift;
      gamma_[k + t * ld] = alpha.real();
      gamma_[count + k + t * ld] = -alpha.imag();
      gamma_[k + (m_ + t) * ld] = alpha.imag();
      gamma_[count + k + (m_ + t) * ld] = alpha.real();
      power *= cplx(0.0, -1.0);
    }
  }
}

// psi(T) = V diag(exp(-i E T)) V^T psi(0) at times[0 .. count), each from T = 0.
void Propagator::evolve_block_dense(const double* times, int count) {
  const int d = h_->dim;
  const std::size_t dd = dim();
  m_ = count;
  gamma_.resize(dd * 2 * count);  // written whole below
  for (int t = 0; t < count; ++t) {
    const double T = times[t];
    for (int k = 0; k < d; ++k) {
      const cplx phase = std::exp(cplx(0.0, -energies_[k] * T));
      gamma_[k + t * dd] = weights_[k] * phase.real();
      gamma_[k + (count + t) * dd] = weights_[k] * phase.imag();
    }
  }
  y_.resize(dd * 2 * count);  // gemm with beta = 0 writes every element and reads none
  sliced_gemm(d, 2 * count, d, modes_.data(), d, gamma_.data(), d, y_.data(), d);
}

// The amplitudes at times[0 .. count) and, when `more`, at the next block's first time
// times[count], which becomes the new starting state.
void Propagator::evolve_block_expansion(const double* times, int count, bool more) {
  m_ = count + (more ? 1 : 0);
  const double t0 = times[0];
  const double span = times[m_ - 1] - t0;
  const long needed =
      window_.half_width > 0.0 ? chebyshev_terms(window_.half_width * span, term_limit_) : 1;
  if (needed > term_limit_)
    throw std::logic_error("a block of times beyond the range of the propagator's expansion");
  const int terms = static_cast<int>(needed);

  // (-i)^j turns term after term, so it is carried from chunk to chunk rather than raised anew.
  bessel_.resize(static_cast<std::size_t>(m_) * terms);
  shift_.resize(static_cast<std::size_t>(m_));
  power_.assign(static_cast<std::size_t>(m_), cplx(1.0, 0.0));
  std::vector<double> bessel;
  for (int t = 0; t < m_; ++t) {
    const double s = times[t] - t0;
    bessel_j(window_.half_width * s, terms, bessel);
    std::copy(bessel.begin(), bessel.end(), bessel_.begin() + static_cast<std::ptrdiff_t>(t) * terms);
    shift_[t] = std::exp(cplx(0.0, -window_.centre * s));
  }
  const int d = h_->dim;
  y_.resize(dim() * 2 * m_);  // the first chunk's product has beta = 0 and reads none of it
  const int chunk = chunk_ > 0 ? chunk_ : terms;
  for (int j = 0; j < terms; j += chunk) {
    const int n = std::min(chunk, terms - j);
    chebyshev_chunk(j, n);
    chunk_coefficients(j, n, terms);
    sliced_gemm(d, 2 * m_, 2 * n, v_.data(), d, gamma_.data(), 2 * n, y_.data(), d, j > 0);
  }
  if (more) {
    const double* next_re = y_.data() + static_cast<std::size_t>(count) * d;
    const double* next_im = y_.data() + static_cast<std::size_t>(m_ + count) * d;
    std::copy(next_re, next_re + d, re_.begin());
    std::copy(next_im, next_im + d, im_.begin());
  }
}

}  // namespace fast
