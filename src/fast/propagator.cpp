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
    : h_(&h), window_(spectral_window(lower, upper)), re_(state.begin(), state.end()), im_(state.size(), 0.0) {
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
// and imaginary parts alike (both from one pass over the block), into v_ as two dim x count
// matrices (see term_part); the two vectors before the chunk come from tail_ (per part,
// v_{first - 2} then v_{first - 1}), which then keeps the chunk's last two for the next one.
// Every element of v_ is written, so it is only resized.
void Propagator::chebyshev_chunk(int first_term, int count) {
  const std::size_t d = dim();
  v_.resize(d * 2 * count);
  tail_.resize(d * 4);
  hx_.resize(2 * d);
  double* const tail[2] = {tail_.data(), tail_.data() + 2 * d};
  for (int k = 0; k < count; ++k) {
    const int j = first_term + k;
    if (j == 0) {
      std::copy(re_.begin(), re_.end(), term_part(0, 0, k, count));
      std::copy(im_.begin(), im_.end(), term_part(1, 0, k, count));
      continue;
    }
    const double* cur[2];
    const double* prev[2];
    for (int part = 0; part < 2; ++part) {
      cur[part] = k >= 1 ? term_part(part, j - 1, k - 1, count) : tail[part] + d;
      prev[part] = k >= 2 ? term_part(part, j - 2, k - 2, count) : k == 1 ? tail[part] + d : tail[part];
    }
    multiply_pair(*h_, cur[0], cur[1], hx_.data(), hx_.data() + d);
    for (int part = 0; part < 2; ++part)
      next_chebyshev(j, hx_.data() + part * d, cur[part], prev[part], term_part(part, j, k, count));
  }
  // Only the last chunk of a block can be shorter than two, and nothing follows it.
  if (count >= 2)
    for (int part = 0; part < 2; ++part)
      for (int back = 2; back >= 1; --back) {
        const double* v = term_part(part, first_term + count - back, count - back, count);
        std::copy(v, v + d, tail[part] + (2 - back) * d);
      }
}

// Term j's coefficient (2 - [j = 0]) (-i)^j J_j(h s) is real for even j and imaginary for odd
// j. So the real part of sum_j coefficient_j v_j takes one part of each vector: the real part
// of the even terms and the imaginary part of the odd ones, and the imaginary part the others.
// v_ holds the first kind (column k of a chunk for term first + k) in its first dim x count
// matrix and the second kind in the second, so that each part of the sum is one product with
// half the columns a product over both parts of every vector would take.
double* Propagator::term_part(int part, int j, int k, int count) {
  const int kind = part ^ (j & 1);
  return v_.data() + (static_cast<std::size_t>(kind) * count + k) * dim();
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

// The chunk's coefficients (count x 2 m): at every time s of the block, for the real part of
// the sum (column t) and its imaginary part (column m + t), term j's (2 - [j = 0]) J_j(h s)
// with the sign (-i)^j gives that part (see term_part). Every element is written, so gamma_
// is only resized.
void Propagator::chunk_coefficients(int first_term, int count, int terms) {
  const std::size_t ld = static_cast<std::size_t>(count);
  gamma_.resize(ld * 2 * m_);
  for (int t = 0; t < m_; ++t)
    for (int k = 0; k < count; ++k) {
      const int j = first_term + k;
      const double bessel = bessel_[static_cast<std::size_t>(t) * terms + j];
      const double b = (j == 0 ? 1.0 : 2.0) * (j % 4 < 2 ? bessel : -bessel);
      gamma_[k + t * ld] = b;
      gamma_[k + (m_ + t) * ld] = j % 2 == 0 ? b : -b;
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

  bessel_.resize(static_cast<std::size_t>(m_) * terms);
  shift_.resize(static_cast<std::size_t>(m_));
  for (int t = 0; t < m_; ++t) {
    const double s = times[t] - t0;
    const std::vector<double>& bessel = bessel_memo_.values(window_.half_width * s, terms);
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
    const std::size_t part = static_cast<std::size_t>(n) * d;
    const GemmOperands real_part{v_.data(), d, gamma_.data(), n, y_.data(), d};
    const GemmOperands imaginary_part{v_.data() + part, d,
                                      gamma_.data() + static_cast<std::size_t>(m_) * n, n,
                                      y_.data() + static_cast<std::size_t>(m_) * d, d};
    const bool last = j + n >= terms;
    sliced_gemm_pair(d, m_, n, real_part, imaginary_part, j > 0, [&](int first, int rows) {
      if (last) apply_shift(first, rows);
    });
  }
  // A product's columns may round apart by where they fall in its tiles: a time repeated
  // (the grid may repeat one, and the next block starts at the last) takes its first column.
  for (int t = 1; t < m_; ++t)
    if (times[t] == times[t - 1])
      for (int part = 0; part < 2; ++part) {
        double* column = y_.data() + static_cast<std::size_t>(part * m_ + t) * d;
        std::copy(column - d, column, column);
      }
  if (more) {
    const double* next_re = y_.data() + static_cast<std::size_t>(count) * d;
    const double* next_im = y_.data() + static_cast<std::size_t>(m_ + count) * d;
    std::copy(next_re, next_re + d, re_.begin());
    std::copy(next_im, next_im + d, im_.begin());
  }
}

// y(s) = exp(-i c s) y(s) at every time of the block, on rows first .. first + rows - 1.
void Propagator::apply_shift(int first, int rows) {
  const std::size_t d = dim();
  for (int t = 0; t < m_; ++t) {
    double* re = y_.data() + static_cast<std::size_t>(t) * d;
    double* im = y_.data() + static_cast<std::size_t>(m_ + t) * d;
    const double c = shift_[t].real(), s = shift_[t].imag();
    for (int i = first; i < first + rows; ++i) {
      const double x = re[i], y = im[i];
      re[i] = c * x - s * y;
      im[i] = c * y + s * x;
    }
  }
}

}  // namespace fast
