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

// Floating-point operations of a sweep through the expansion, and through the block's own
// eigenvectors (about ten dim^3 for the decomposition, one product per block of times). The
// expansion's sparse products and narrow gemm run about three times slower per operation than
// the decomposition's (measured at L = 12), hence its weight.
double expansion_cost(const SparseBlock& h, long terms) {
  const double m = times_per_block + 1;
  return 3.0 * blocks_per_sweep * static_cast<double>(terms) *
         (4.0 * static_cast<double>(h.column.size()) + 8.0 * h.dim * m);
}

double eigenvector_cost(int dim) {
  const double d = dim;
  return 10.0 * d * d * d + blocks_per_sweep * 4.0 * d * d * times_per_block;
}

// The Chebyshev terms a whole block of times needs, or a bound past which they do not matter.
long block_terms(const SparseBlock& h, const SpectralWindow& w) {
  return chebyshev_terms(w.half_width * block_span, max_terms(h.dim));
}

// Below this argument the power series is used: its terms fall by (x / 2)^2 per step, so four
// of them are exact to rounding, and it has no step that multiplies by 2k / x, which overflows
// the downward recurrence once x is as small as a tiny coupling makes it.
constexpr double series_below = 1e-3;

// J_k(x) = sum_m (-1)^m (x / 2)^(2m + k) / (m! (m + k)!), the leading power taken in logarithms
// so that it underflows to zero cleanly rather than through a product of huge and tiny factors.
void bessel_j_series(double x, std::vector<double>& j) {
  if (x == 0.0) {
    j[0] = 1.0;
    return;
  }
  const double half = 0.5 * x, log_half = std::log(half);
  for (std::size_t k = 0; k < j.size(); ++k) {
    const double kk = static_cast<double>(k);
    const double lead = std::exp(kk * log_half - std::lgamma(kk + 1.0));
    double term = 1.0, sum = 1.0;
    for (int m = 1; m <= 4; ++m) {
      term *= -half * half / (m * (m + kk));
      sum += term;
    }
    j[k] = lead * sum;
  }
}

}  // namespace

void bessel_j(double x, int count, std::vector<double>& j) {
  if (!(x >= 0.0 && x <= bessel_max_argument) || count < 1 || count > bessel_max_count)
    throw std::invalid_argument("Bessel coefficients asked for outside their range");
  j.assign(static_cast<std::size_t>(count), 0.0);
  if (x < series_below) return bessel_j_series(x, j);
  const int top = 2 * (count + static_cast<int>(x)) + 32;
  double next = 0.0, cur = 1e-300, norm = 0.0;
  for (int k = top; k >= 0; --k) {
    if (k < count) j[k] = cur;
    if (k % 2 == 0) norm += k == 0 ? cur : 2.0 * cur;
    const double prev = k > 0 ? 2.0 * k / x * cur - next : 0.0;
    next = cur;
    cur = prev;
    if (std::abs(cur) > 1e250) {  // rescale everything kept so far
      for (double& v : j) v *= 1e-250;
      next *= 1e-250;
      cur *= 1e-250;
      norm *= 1e-250;
    }
  }
  for (double& v : j) v /= norm;
}

long chebyshev_terms(double x, long limit) {
  if (!(x > 0.0)) return 1;
  if (!(x < static_cast<double>(limit))) return limit + 1;
  double log_term = 0.0;  // log of (x / 2)^p / p!
  for (long p = 1; p <= limit; ++p) {
    log_term += std::log(x / 2.0) - std::log(static_cast<double>(p));
    if (p > x && log_term + std::log(4.0) < std::log(1e-15)) return p + 1;
  }
  return limit + 1;
}

SpectralWindow spectral_window(double lower, double upper) {
  const double scale = std::max(std::abs(lower), std::abs(upper));
  SpectralWindow w;
  if (upper - lower > level_tolerance(scale)) {
    const double lo = lower - 1e-9 * scale, hi = upper + 1e-9 * scale;
    w.centre = 0.5 * (lo + hi);
    w.half_width = 0.5 * (hi - lo);
  } else {
    w.centre = 0.5 * (lower + upper);
  }
  return w;
}

// A block of up to 64 terms is what chains of order-one couplings need, and the expansion keeps
// those (it holds less memory, and their tables stay as they were); past that it gives way once
// it is dearer or would hold more vectors than the block has rows.
bool expansion_pays(const SparseBlock& h, long terms) {
  if (terms <= times_per_block) return true;
  return terms <= max_terms(h.dim) && expansion_cost(h, terms) <= eigenvector_cost(h.dim);
}

Propagator::Propagator(const SparseBlock& h, double lower, double upper,
                       const std::vector<double>& state)
    : h_(&h), window_(spectral_window(lower, upper)), re_(state), im_(state.size(), 0.0) {
  if (!(std::isfinite(lower) && std::isfinite(upper) && lower <= upper))
    throw std::invalid_argument("a propagator needs a finite spectral interval");
  if (state.size() != dim()) throw std::invalid_argument("the state does not fit the block");
  dense_ = !expansion_pays(h, block_terms(h, window_));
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
  if (dense_) return evolve_block_dense(times, first, count);
  evolve_block_expansion(times, first, count);
}

// v_{j+1} = 2 (H - c) / h v_j - v_{j-1}, on real and imaginary parts alike, both parts from
// one pass over the block. Every element of v_ is written, so it is only resized.
void Propagator::chebyshev_vectors(int terms) {
  const std::size_t d = dim();
  v_.resize(d * 2 * terms);
  hx_.resize(2 * d);
  double* re = v_.data();
  double* im = v_.data() + d * terms;
  std::copy(re_.begin(), re_.end(), re);
  std::copy(im_.begin(), im_.end(), im);
  double* hx_re = hx_.data();
  double* hx_im = hx_.data() + d;
  for (int j = 1; j < terms; ++j) {
    multiply_pair(*h_, re + (j - 1) * d, im + (j - 1) * d, hx_re, hx_im);
    next_chebyshev(re, j, hx_re);
    next_chebyshev(im, j, hx_im);
  }
}

// Vector j of one part from H v_{j-1} (hx) and the two vectors before it.
void Propagator::next_chebyshev(double* base, int j, const double* hx) const {
  const std::size_t d = dim();
  const double* cur = base + (j - 1) * d;
  double* next = base + j * d;
  const double factor = j == 1 ? 1.0 : 2.0;
  for (std::size_t i = 0; i < d; ++i) {
    next[i] = factor * (hx[i] - window_.centre * cur[i]) / window_.half_width;
    if (j > 1) next[i] -= base[(j - 2) * d + i];
  }
}

// psi(T) = V diag(exp(-i E T)) V^T psi(0) at times[first .. first + count), each from T = 0.
void Propagator::evolve_block_dense(const std::vector<double>& times, std::size_t first,
                                    int count) {
  const int d = h_->dim;
  const std::size_t dd = dim();
  m_ = count;
  gamma_.resize(dd * 2 * count);  // written whole below
  for (int t = 0; t < count; ++t) {
    const double T = times[first + t];
    for (int k = 0; k < d; ++k) {
      const cplx phase = std::exp(cplx(0.0, -energies_[k] * T));
      gamma_[k + t * dd] = weights_[k] * phase.real();
      gamma_[k + (count + t) * dd] = weights_[k] * phase.imag();
    }
  }
  y_.resize(dd * 2 * count);  // gemm with beta = 0 writes every element and reads none
  sliced_gemm(d, 2 * count, d, modes_.data(), d, gamma_.data(), d, y_.data(), d);
}

// The amplitudes at times[first .. first + count) and, when there is one, at the next block's
// first time, which becomes the new starting state.
void Propagator::evolve_block_expansion(const std::vector<double>& times, std::size_t first,
                                        int count) {
  const bool more = first + count < times.size();
  m_ = count + (more ? 1 : 0);
  const double t0 = times[first];
  const double span = times[first + m_ - 1] - t0;
  const long limit = max_terms(h_->dim);
  const long needed = window_.half_width > 0.0 ? chebyshev_terms(window_.half_width * span, limit) : 1;
  if (needed > limit)
    throw std::logic_error("a block of times beyond the range of the propagator's expansion");
  const int terms = static_cast<int>(needed);
  chebyshev_vectors(terms);

  const std::size_t ld = static_cast<std::size_t>(2 * terms);
  gamma_.resize(ld * 2 * m_);  // written whole below
  std::vector<double>& bessel = bessel_;
  for (int t = 0; t < m_; ++t) {
    const double s = times[first + t] - t0;
    bessel_j(window_.half_width * s, terms, bessel);
    const cplx shift = std::exp(cplx(0.0, -window_.centre * s));
    cplx power(1.0, 0.0);  // (-i)^j
    for (int j = 0; j < terms; ++j) {
      const cplx alpha = (j == 0 ? 1.0 : 2.0) * bessel[j] * power * shift;
      gamma_[j + t * ld] = alpha.real();
      gamma_[terms + j + t * ld] = -alpha.imag();
      gamma_[j + (m_ + t) * ld] = alpha.imag();
      gamma_[terms + j + (m_ + t) * ld] = alpha.real();
      power *= cplx(0.0, -1.0);
    }
  }
  const int d = h_->dim;
  y_.resize(dim() * 2 * m_);  // gemm with beta = 0 writes every element and reads none
  sliced_gemm(d, 2 * m_, 2 * terms, v_.data(), d, gamma_.data(), 2 * terms, y_.data(), d);
  if (more) {
    const double* next_re = y_.data() + static_cast<std::size_t>(count) * d;
    const double* next_im = y_.data() + static_cast<std::size_t>(m_ + count) * d;
    std::copy(next_re, next_re + d, re_.begin());
    std::copy(next_im, next_im + d, im_.begin());
  }
}

}  // namespace fast
