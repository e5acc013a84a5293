#include "fast/chebyshev.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "fast/sector_hamiltonian.hpp"

namespace fast {

namespace {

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

const std::vector<double>& BesselMemo::values(double x, int count) {
  Key key{0, count};
  std::memcpy(&key.bits, &x, sizeof x);
  const auto found = kept_.find(key);
  if (found != kept_.end()) return found->second;
  if (kept_values_ + static_cast<std::size_t>(count) > max_kept_values) {
    bessel_j(x, count, scratch_);
    return scratch_;
  }
  std::vector<double> j;
  bessel_j(x, count, j);
  kept_values_ += j.size();
  return kept_.emplace(key, std::move(j)).first->second;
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

}  // namespace fast
