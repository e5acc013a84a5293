#include "fast/rank_one_norms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "fast/vector_clones.hpp"

namespace fast {

namespace {

constexpr std::size_t lanes = vec_lanes;
constexpr double eps = std::numeric_limits<double>::epsilon();

// Whether x lies above every eigenvalue of the symmetric tridiagonal S (diagonal d[0 .. m),
// off-diagonal e[0 .. m - 1)): then every pivot q_i of the factorisation of x - S is positive.
// Along with it, (log det(x - S))' = sum q_i' / q_i and q_m', whose inverse at an eigenvalue
// is the squared last component of its unit eigenvector.
bool above_spectrum(int m, const double* d, const double* e, double x, double* log_slope,
                    double* last_slope) {
  double q = x - d[0];
  if (!(q > 0.0)) return false;
  double slope = 1.0;
  double sum = slope / q;
  for (int i = 1; i < m; ++i) {
    const double e2 = e[i - 1] * e[i - 1];
    slope = 1.0 + e2 * (slope / q) / q;
    q = x - d[i] - e2 / q;
    if (!(q > 0.0)) return false;
    sum += slope / q;
  }
  *log_slope = sum;
  *last_slope = slope;
  return std::isfinite(sum) && std::isfinite(slope);
}

// The largest eigenvalue of S (as above) and the squared last component of its unit
// eigenvector, to within `resolution`. S lies below `above` (else its Gershgorin bound is
// taken) and its largest eigenvalue not below `below`. Newton's method on det(x - S) from
// above never overshoots (the determinant is convex and increasing there) and converges fast
// for a simple eigenvalue; where it crawls (the largest eigenvalues close together), bisection
// finishes the job.
void largest_eigenpair(int m, const double* d, const double* e, double above, double below,
                       double resolution, double* theta, double* last2) {
  double bound = -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < m; ++i) {
    const double radius = (i > 0 ? std::abs(e[i - 1]) : 0.0) + (i + 1 < m ? std::abs(e[i]) : 0.0);
    bound = std::max(bound, d[i] + radius);
    lowest = std::min(lowest, d[i] - radius);
  }
  bound += resolution + 4.0 * eps * std::abs(bound);
  double x = std::min(above + resolution, bound), sum = 0.0, slope = 1.0;
  if (!above_spectrum(m, d, e, x, &sum, &slope)) {
    x = bound;
    if (!above_spectrum(m, d, e, x, &sum, &slope)) {  // only a non-finite S gets here
      *theta = x;
      *last2 = 1.0;
      return;
    }
  }
  bool converged = false;
  for (int iteration = 0; iteration < 24 && !converged; ++iteration) {
    const double step = 1.0 / sum;
    converged = !(step > resolution);
    double next_sum = 0.0, next_slope = 1.0;
    if (!above_spectrum(m, d, e, x - step, &next_sum, &next_slope)) {
      // Rounding took the step across: the eigenvalue lies within it.
      x -= step;
      converged = true;
      break;
    }
    x -= step;
    sum = next_sum;
    slope = next_slope;
  }
  double lo = std::min(std::max(below, lowest), x);
  while (!converged && x - lo > resolution) {
    const double mid = 0.5 * (lo + x);
    if (mid <= lo || mid >= x) break;
    double mid_sum = 0.0, mid_slope = 1.0;
    if (above_spectrum(m, d, e, mid, &mid_sum, &mid_slope)) {
      x = mid;
      slope = mid_slope;
    } else {
      lo = mid;
    }
  }
  *theta = x;
  *last2 = 1.0 / slope;
}

QUENCH_VECTORS_BEGIN

// z = M M^H q, through w = M^H q. Two columns of M at a time, so that two pairs of sums run
// apart.
QUENCH_INLINE void gram_product(std::size_t rows, std::size_t cols, const double* mr,
                                const double* mi, const double* qr, const double* qi,
                                double* wr, double* wi, double* zr, double* zi) {
  std::size_t j = 0;
  for (; j + 2 <= cols; j += 2) {
    const double* ar = mr + j * rows * lanes;
    const double* ai = mi + j * rows * lanes;
    const double* br = ar + rows * lanes;
    const double* bi = ai + rows * lanes;
    Vec sr = {}, si = {}, tr = {}, ti = {};
    for (std::size_t i = 0; i < rows; ++i) {
      const Vec xr = load(qr + i * lanes), xi = load(qi + i * lanes);
      const Vec pr = load(ar + i * lanes), pi = load(ai + i * lanes);
      const Vec ur = load(br + i * lanes), ui = load(bi + i * lanes);
      sr += pr * xr + pi * xi;
      si += pr * xi - pi * xr;
      tr += ur * xr + ui * xi;
      ti += ur * xi - ui * xr;
    }
    store(wr + j * lanes, sr);
    store(wi + j * lanes, si);
    store(wr + (j + 1) * lanes, tr);
    store(wi + (j + 1) * lanes, ti);
  }
  for (; j < cols; ++j) {
    const double* ar = mr + j * rows * lanes;
    const double* ai = mi + j * rows * lanes;
    Vec sr = {}, si = {};
    for (std::size_t i = 0; i < rows; ++i) {
      const Vec xr = load(qr + i * lanes), xi = load(qi + i * lanes);
      const Vec pr = load(ar + i * lanes), pi = load(ai + i * lanes);
      sr += pr * xr + pi * xi;
      si += pr * xi - pi * xr;
    }
    store(wr + j * lanes, sr);
    store(wi + j * lanes, si);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    store(zr + i * lanes, Vec{});
    store(zi + i * lanes, Vec{});
  }
  // Four columns at a time: z is read and written a quarter as often, and a short column (a
  // single row) does not chain every product through one element of z.
  const std::size_t column = rows * lanes;
  for (j = 0; j + 4 <= cols; j += 4) {
    const double* ar = mr + j * column;
    const double* ai = mi + j * column;
    const Vec vr0 = load(wr + j * lanes), vi0 = load(wi + j * lanes);
    const Vec vr1 = load(wr + (j + 1) * lanes), vi1 = load(wi + (j + 1) * lanes);
    const Vec vr2 = load(wr + (j + 2) * lanes), vi2 = load(wi + (j + 2) * lanes);
    const Vec vr3 = load(wr + (j + 3) * lanes), vi3 = load(wi + (j + 3) * lanes);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t at = i * lanes;
      const Vec p0 = load(ar + at), q0 = load(ai + at);
      const Vec p1 = load(ar + column + at), q1 = load(ai + column + at);
      const Vec p2 = load(ar + 2 * column + at), q2 = load(ai + 2 * column + at);
      const Vec p3 = load(ar + 3 * column + at), q3 = load(ai + 3 * column + at);
      const Vec sr = (p0 * vr0 - q0 * vi0) + (p1 * vr1 - q1 * vi1) +
                     ((p2 * vr2 - q2 * vi2) + (p3 * vr3 - q3 * vi3));
      const Vec si = (p0 * vi0 + q0 * vr0) + (p1 * vi1 + q1 * vr1) +
                     ((p2 * vi2 + q2 * vr2) + (p3 * vi3 + q3 * vr3));
      store(zr + at, load(zr + at) + sr);
      store(zi + at, load(zi + at) + si);
    }
  }
  for (; j < cols; ++j) {
    const double* ar = mr + j * column;
    const double* ai = mi + j * column;
    const Vec vr = load(wr + j * lanes), vi = load(wi + j * lanes);
    for (std::size_t i = 0; i < rows; ++i) {
      const Vec pr = load(ar + i * lanes), pi = load(ai + i * lanes);
      store(zr + i * lanes, load(zr + i * lanes) + (pr * vr - pi * vi));
      store(zi + i * lanes, load(zi + i * lanes) + (pr * vi + pi * vr));
    }
  }
}

// z loses its components along basis vectors 0 .. k (classical Gram-Schmidt: all projections
// first, then one subtraction); the projections are left in hr, hi.
QUENCH_INLINE void project_out(std::size_t rows, std::size_t k, const double* br,
                              const double* bi, double* hr, double* hi, double* zr,
                              double* zi) {
  for (std::size_t v = 0; v <= k; ++v) {
    const double* qr = br + v * rows * lanes;
    const double* qi = bi + v * rows * lanes;
    Vec sr = {}, si = {};
    for (std::size_t i = 0; i < rows; ++i) {
      const Vec ar = load(qr + i * lanes), ai = load(qi + i * lanes);
      const Vec xr = load(zr + i * lanes), xi = load(zi + i * lanes);
      sr += ar * xr + ai * xi;
      si += ar * xi - ai * xr;
    }
    store(hr + v * lanes, sr);
    store(hi + v * lanes, si);
  }
  for (std::size_t v = 0; v <= k; ++v) {
    const double* qr = br + v * rows * lanes;
    const double* qi = bi + v * rows * lanes;
    const Vec sr = load(hr + v * lanes), si = load(hi + v * lanes);
    for (std::size_t i = 0; i < rows; ++i) {
      const Vec ar = load(qr + i * lanes), ai = load(qi + i * lanes);
      store(zr + i * lanes, load(zr + i * lanes) - (ar * sr - ai * si));
      store(zi + i * lanes, load(zi + i * lanes) - (ar * si + ai * sr));
    }
  }
}

// One Lanczos step from basis vector k: alpha_k and beta_k of every lane, and vector k + 1
// (zero in a lane whose beta_k is zero: its space is closed).
QUENCH_VECTOR_CLONES
void lanczos_step(std::size_t rows, std::size_t cols, std::size_t k, const double* mr,
                  const double* mi, double* br, double* bi, double* w, double* z,
                  double* alpha, double* beta) {
  double* wr = w;
  double* wi = w + cols * lanes;
  double* hr = w + 2 * cols * lanes;
  double* hi = hr + (k + 1) * lanes;
  double* zr = z;
  double* zi = z + rows * lanes;
  gram_product(rows, cols, mr, mi, br + k * rows * lanes, bi + k * rows * lanes, wr, wi, zr,
               zi);
  project_out(rows, k, br, bi, hr, hi, zr, zi);
  const Vec first = load(hr + k * lanes);
  project_out(rows, k, br, bi, hr, hi, zr, zi);
  store(alpha, first + load(hr + k * lanes));
  Vec norm2 = {};
  for (std::size_t i = 0; i < rows; ++i) {
    const Vec xr = load(zr + i * lanes), xi = load(zi + i * lanes);
    norm2 += xr * xr + xi * xi;
  }
  double b[lanes], inverse[lanes];
  store(b, norm2);
  for (std::size_t l = 0; l < lanes; ++l) {
    b[l] = std::sqrt(b[l]);
    inverse[l] = b[l] > 0.0 ? 1.0 / b[l] : 0.0;
  }
  store(beta, load(b));
  const Vec scale = load(inverse);
  double* nr = br + (k + 1) * rows * lanes;
  double* ni = bi + (k + 1) * rows * lanes;
  for (std::size_t i = 0; i < rows; ++i) {
    store(nr + i * lanes, load(zr + i * lanes) * scale);
    store(ni + i * lanes, load(zi + i * lanes) * scale);
  }
}

// tr M M^H of every lane.
QUENCH_VECTOR_CLONES
void squared_norms(std::size_t size, const double* mr, const double* mi, double* out) {
  Vec sum = {};
  for (std::size_t e = 0; e < size; ++e) {
    const Vec xr = load(mr + e * lanes), xi = load(mi + e * lanes);
    sum += xr * xr + xi * xi;
  }
  store(out, sum);
}

QUENCH_VECTORS_END

}  // namespace

int rank_one_norms(int rows_in, int cols_in, const double* u_re, const double* u_im, double s2,
                   const double* m_re, const double* m_im, RankOneScratch& s, double* norms) {
  const std::size_t rows = static_cast<std::size_t>(rows_in);
  const std::size_t cols = static_cast<std::size_t>(cols_in);
  // The Krylov space of M M^H from u lies in span(u, range M); a run is exact at its end.
  const std::size_t whole = std::min(rows, cols + 1);
  const std::size_t steps = std::min(whole, rank_one_steps_at_most);
  // The basis grows with the run: most stop after a handful of vectors, and the scratch of a
  // thread keeps only what its longest run needed.
  const auto hold = [&](std::size_t vectors) {
    if (s.basis_re.size() >= vectors * rows * lanes) return;
    const std::size_t grown = std::min(steps + 1, std::max<std::size_t>(2 * vectors, 8));
    s.basis_re.resize(grown * rows * lanes);
    s.basis_im.resize(s.basis_re.size());
  };
  hold(2);
  s.work.resize((2 * cols + 2 * (steps + 1)) * lanes);
  s.z.resize(2 * rows * lanes);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t l = 0; l < lanes; ++l) {
      s.basis_re[i * lanes + l] = u_re[i];
      s.basis_im[i * lanes + l] = u_im[i];
    }
  double traces[lanes];
  squared_norms(rows * cols, m_re, m_im, traces);
  // Diagonal and off-diagonal of s2 e1 e1^T - T, lane by lane.
  AlignedDoubles& d = s.tridiagonal;
  d.resize(2 * steps * lanes);
  double* e = d.data() + steps * lanes;
  double alpha[lanes], beta[lanes], theta[lanes], bound[lanes], resolution[lanes];
  bool done[lanes];
  for (std::size_t l = 0; l < lanes; ++l) {
    // Every entry of D is within s2 + tr M M^H.
    resolution[l] = eps * (s2 + traces[l]);
    theta[l] = -std::numeric_limits<double>::infinity();
    bound[l] = std::numeric_limits<double>::infinity();
    done[l] = false;
  }
  for (std::size_t k = 0; k < steps; ++k) {
    hold(k + 2);
    lanczos_step(rows, cols, k, m_re, m_im, s.basis_re.data(), s.basis_im.data(),
                 s.work.data(), s.z.data(), alpha, beta);
    bool all = true;
    for (std::size_t l = 0; l < lanes; ++l) {
      if (done[l]) continue;
      double* dl = d.data() + l * steps;
      double* el = e + l * steps;
      dl[k] = (k == 0 ? s2 : 0.0) - alpha[l];
      el[k] = -beta[l];
      double last2 = 1.0;
      largest_eigenpair(static_cast<int>(k + 1), dl, el, bound[l], theta[l], resolution[l],
                        &theta[l], &last2);
      const double r2 = beta[l] * beta[l] * last2;
      if (theta[l] > 0.0) bound[l] = theta[l] + r2 / theta[l];
      done[l] = (theta[l] > 0.0 && r2 <= resolution[l] * theta[l]) ||
                !(beta[l] > resolution[l]) || k + 1 == whole;
      all = all && done[l];
    }
    if (all) break;
  }
  int unfinished = 0;
  for (std::size_t l = 0; l < lanes; ++l) {
    // |D|_1 >= |tr D|, which the sum's rounding could otherwise undercut where D is near zero.
    const double trace = s2 - traces[l];
    norms[l] = std::max(2.0 * std::max(0.0, theta[l]) - trace, std::abs(trace));
    if (!done[l]) unfinished |= 1 << l;
  }
  return unfinished;
}

}  // namespace fast
