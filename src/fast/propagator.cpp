#include "fast/propagator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>
#include <string>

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
  return 3.0 * sweep_operations(h.dim, h.column.size(), terms);
}

double eigenvector_cost(int dim) {
  const double d = dim;
  return 10.0 * d * d * d + blocks_per_sweep * 4.0 * d * d * times_per_block;
}

bool holds_all_vectors(int dim, const BlockRoutes& routes) {
  return dim <= routes.all_vectors_max_dim;
}

// The most terms a block of times may take: holding all of them is worth it only up to
// max_terms, while chunks of them go as far as the Bessel coefficients do.
long term_limit(int dim, const BlockRoutes& routes) {
  return holds_all_vectors(dim, routes) ? max_terms(dim) : bessel_max_count;
}

// The Chebyshev terms a whole block of times needs, or a bound past which they do not matter.
long block_terms(const SparseBlock& h, const SpectralWindow& w, const BlockRoutes& routes) {
  return chebyshev_terms(w.half_width * block_span, term_limit(h.dim, routes));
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
// it is dearer or would hold more vectors than the block has rows. Above eigenvector_max_dim
// the dense matrix does not fit, whatever the cost.
bool expansion_pays(const SparseBlock& h, long terms, const BlockRoutes& routes) {
  if (terms <= times_per_block || h.dim > routes.eigenvector_max_dim) return true;
  if (holds_all_vectors(h.dim, routes) && terms > max_terms(h.dim)) return false;
  return expansion_cost(h, terms) <= eigenvector_cost(h.dim);
}

double sweep_operations(int dim, std::size_t entries, long terms) {
  const double m = times_per_block + 1;
  return blocks_per_sweep * static_cast<double>(terms) *
         (4.0 * static_cast<double>(entries) + 8.0 * dim * m);
}

namespace {

// The longest chain all of whose sectors may go through their eigenvectors: its largest
// sector, (R, F) = (+, +), has (2^L + 2 2^(L/2)) / 4 rows.
int longest_chain_of_any_coupling(const BlockRoutes& routes) {
  int sites = 2;
  while (((1L << (sites + 2)) + (2L << (sites / 2 + 1))) / 4 <= routes.eigenvector_max_dim)
    sites += 2;
  return sites;
}

// Two digits and a plain exponent: 1.8e15.
std::string in_short(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", x);
  std::string s(text);
  const std::size_t e = s.find('e');
  int exponent = std::stoi(s.substr(e + 1));
  return s.substr(0, e) + "e" + std::to_string(exponent);
}

}  // namespace

void check_sweep_budget(int sites, int dim, std::size_t entries, double bound,
                        const BlockRoutes& routes) {
  if (dim <= routes.eigenvector_max_dim) return;
  // The spectral window of the run lies inside [-bound, bound] (with the propagator's margin).
  const long terms = chebyshev_terms(bound * (1.0 + 1e-8) * block_span, bessel_max_count);
  const double operations = sweep_operations(dim, entries, terms);
  if (operations <= sweep_budget) return;
  const std::string more = terms > bessel_max_count ? "over " : "";
  throw std::runtime_error("couplings too strong for a chain of " + std::to_string(sites) +
                           " sites: evolving a sector would take " + more + in_short(operations) +
                           " floating-point operations (" + more +
                           in_short(static_cast<double>(terms)) +
                           " Chebyshev terms per 64 times), at most " + in_short(sweep_budget) +
                           "; chains of up to " +
                           std::to_string(longest_chain_of_any_coupling(routes)) +
                           " sites take any coupling size");
}

Propagator::Propagator(const SparseBlock& h, double lower, double upper,
                       const std::vector<double>& state, const BlockRoutes& routes)
    : h_(&h), window_(spectral_window(lower, upper)), re_(state), im_(state.size(), 0.0) {
  if (!(std::isfinite(lower) && std::isfinite(upper) && lower <= upper))
    throw std::invalid_argument("a propagator needs a finite spectral interval");
  if (state.size() != dim()) throw std::invalid_argument("the state does not fit the block");
  if (!holds_all_vectors(h.dim, routes)) chunk_ = chunk_terms;
  dense_ = !expansion_pays(h, block_terms(h, window_, routes), routes);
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
  const long limit = chunk_ > 0 ? bessel_max_count : max_terms(h_->dim);
  const long needed = window_.half_width > 0.0 ? chebyshev_terms(window_.half_width * span, limit) : 1;
  if (needed > limit)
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
