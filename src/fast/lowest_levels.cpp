#include "fast/lowest_levels.hpp"
#include "fast/arpack.hpp"
#include "fast/dense_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <string>

#include "tensor/tensor.hpp"


namespace fast {
namespace {

// Two levels closer than this, in units of the block's norm bound, count as one: far below
// what six printed digits resolve, far above the rounding of a converged Ritz value.
constexpr double same_level = 1e-12;
// The solver's residual test, relative to |Ritz value| >= 1 (see ShiftedDeflatedBlock).
constexpr double residual_tolerance = 1e-12;
constexpr int max_restarts = 3000;
// Levels asked for in each run that looks for missed copies: one is enough to tell whether the
// complement reaches below the last level, and of 1, 2, 3 and 5 it took the fewest products
// (bench/lowest_levels), since it also converges first.
constexpr int check_count = 1;
// The residual of a first, rough check for missed levels (clearly_above).
constexpr double rough_check_tolerance = 1e-6;

// Column k of a column-major dim x count array.
const double* column(const std::vector<double>& a, int dim, int k) {
  return a.data() + static_cast<std::size_t>(k) * dim;
}

double dot(const double* x, const double* y, int dim) {
  double sum = 0.0;
  for (int i = 0; i < dim; ++i) sum += x[i] * y[i];
  return sum;
}

// v -= Q Q^T v for the orthonormal columns of Q, one after the other.
void project_out(const std::vector<double>& q, int count, int dim, double* v) {
  for (int k = 0; k < count; ++k) {
    const double* qk = column(q, dim, k);
    const double c = dot(qk, v, dim);
    for (int i = 0; i < dim; ++i) v[i] -= c * qk[i];
  }
}

// The block brought to a scale free of its units and shifted below zero: with H / 2^e in
// (-1, 1), A = P (H / 2^e - 2) P has the wanted spectrum in (-3, -1) and the locked vectors Q
// (P = 1 - Q Q^T) at 0, out of the way of the smallest values. Every wanted Ritz value then has
// magnitude above 1, so the solver's test |r| < tol |theta| is one relative to the block's norm.
class ShiftedDeflatedBlock {
 public:
  ShiftedDeflatedBlock(const CsrBlock& h, int exponent, const std::vector<double>& locked,
                       int locked_count)
      : h_(h), exponent_(exponent), factor_(std::ldexp(1.0, -exponent)), locked_(locked),
        locked_count_(locked_count), projected_(static_cast<std::size_t>(h.dim)) {}

  void perform_op(const double* x, double* y) const {
    std::copy(x, x + h_.dim, projected_.begin());
    project_out(locked_, locked_count_, h_.dim, projected_.data());
    scaled_product(projected_.data(), y);
    for (int i = 0; i < h_.dim; ++i) y[i] -= 2.0 * projected_[i];
    project_out(locked_, locked_count_, h_.dim, y);
  }

  // y = H x / 2^e. A product with 2^-e is exact, as long as 2^-e is a normal number; for
  // blocks near the ends of the double range ldexp takes its place.
  void scaled_product(const double* x, double* y) const {
    ++products_;
    multiply(h_, x, y);
    if (std::isnormal(factor_)) {
      for (int i = 0; i < h_.dim; ++i) y[i] *= factor_;
    } else {
      for (int i = 0; i < h_.dim; ++i) y[i] = std::ldexp(y[i], -exponent_);
    }
  }

  int products() const { return products_; }

 private:
  const CsrBlock& h_;
  int exponent_;
  double factor_;
  const std::vector<double>& locked_;
  int locked_count_;
  mutable std::vector<double> projected_;
  mutable int products_ = 0;
};

// Eigenpairs in the scaled units of H / 2^e, the vectors orthonormal and column-major.
struct Pairs {
  std::vector<double> values;
  std::vector<double> vectors;
};

// Each run starts afresh: a start vector shared with an earlier run would have, in a degenerate
// eigenspace, only the one direction that run found already, and no copy would appear but from
// rounding. The seed makes the levels reproducible.
std::vector<double> start_vector(int dim, unsigned seed) {
  std::mt19937 gen(seed + 1);
  std::vector<double> v(static_cast<std::size_t>(dim));
  for (double& x : v) x = std::ldexp(static_cast<double>(gen()), -32) - 0.5;
  return v;
}

// The implicitly restarted Lanczos iteration of ARPACK-ng on the operator, from the start
// vector given; the converged pairs of the count smallest values, in the operator's units.
// Returns why it failed, or nothing.
std::string arpack_lowest(const ShiftedDeflatedBlock& op, int dim, int count, double tolerance,
                          std::vector<double> start, std::vector<double>& values,
                          std::vector<double>& vectors) {
  const int subspace = std::min(dim, std::max(2 * count + 1, 20));
  const int workl_size = subspace * (subspace + 8);
  std::vector<double> basis(static_cast<std::size_t>(dim) * subspace), workd(3 * static_cast<std::size_t>(dim)),
      workl(static_cast<std::size_t>(workl_size));
  // Exact shifts, at most max_restarts restarts, the standard problem (mode 1).
  int iparam[11] = {1, 0, max_restarts, 1, 0, 0, 1, 0, 0, 0, 0}, ipntr[11] = {};
  int ido = 0, info = 1;  // info 1: start from `start`
  // ARPACK keeps the iteration's state in static storage: one iteration at a time per process.
  static std::mutex arpack_in_use;
  const std::lock_guard<std::mutex> hold(arpack_in_use);
  for (;;) {
    dsaupd_c(&ido, "I", dim, "SA", count, tolerance, start.data(), subspace,
             basis.data(), dim, iparam, ipntr, workd.data(), workl.data(), workl_size, &info);
    if (ido != 1 && ido != -1) break;
    op.perform_op(&workd[static_cast<std::size_t>(ipntr[0]) - 1],
                  &workd[static_cast<std::size_t>(ipntr[1]) - 1]);
  }
  if (info != 0)
    return "the Lanczos iteration on a sector block of dimension " + std::to_string(dim) +
           " did not converge (ARPACK info " + std::to_string(info) + ")";
  std::vector<int> select(static_cast<std::size_t>(subspace));
  values.assign(static_cast<std::size_t>(count), 0.0);
  vectors.assign(static_cast<std::size_t>(dim) * count, 0.0);
  dseupd_c(1, "A", select.data(), values.data(), vectors.data(), dim, 0.0, "I", dim, "SA", count,
           tolerance, start.data(), subspace, basis.data(), dim, iparam, ipntr,
           workd.data(), workl.data(), workl_size, &info);
  if (info != 0 || iparam[4] < count)
    return "the Ritz vectors of a sector block of dimension " + std::to_string(dim) +
           " could not be formed (ARPACK info " + std::to_string(info) + ")";
  return std::string();
}

// The count lowest levels of P H P on the complement of the locked vectors; `failure` says why
// there are none.
Pairs krylov_run(const CsrBlock& h, int exponent, const Pairs& locked, int count, double tolerance,
                 int& products, std::string& failure) {
  count = std::min(count, h.dim - static_cast<int>(locked.values.size()) - 2);
  const int dim = h.dim;
  ShiftedDeflatedBlock op(h, exponent, locked.vectors, static_cast<int>(locked.values.size()));
  std::vector<double> ritz_values, ritz;
  failure = arpack_lowest(op, dim, count, tolerance,
                          start_vector(dim, static_cast<unsigned>(locked.values.size())),
                          ritz_values, ritz);
  products += op.products();
  Pairs run;
  if (!failure.empty()) return run;
  std::vector<double> hv(static_cast<std::size_t>(dim));
  for (int k = 0; k < count; ++k) {
    const double* r = column(ritz, dim, k);
    std::vector<double> v(r, r + dim);
    project_out(locked.vectors, static_cast<int>(locked.values.size()), dim, v.data());
    project_out(run.vectors, static_cast<int>(run.values.size()), dim, v.data());
    // A Ritz vector mostly along the locked ones repeats a level found already.
    const double norm = std::sqrt(dot(v.data(), v.data(), dim));
    if (norm < 0.5) continue;
    for (double& x : v) x /= norm;
    op.scaled_product(v.data(), hv.data());
    run.values.push_back(dot(v.data(), hv.data(), dim));  // the Rayleigh quotient
    run.vectors.insert(run.vectors.end(), v.begin(), v.end());
  }
  products += static_cast<int>(run.values.size());
  return run;
}

// The best pairs in the span of the found vectors: the small projected block diagonalised.
// It evens out what separate runs left, the copies of a level found one run after the other.
// Returns why it failed, or nothing.
std::string rayleigh_ritz(const CsrBlock& h, int exponent, Pairs& pairs, int& products) {
  const int dim = h.dim, m = static_cast<int>(pairs.values.size());
  const Pairs none;
  ShiftedDeflatedBlock op(h, exponent, none.vectors, 0);
  std::vector<double> hq(pairs.vectors.size()), small(static_cast<std::size_t>(m) * m);
  for (int k = 0; k < m; ++k)
    op.scaled_product(column(pairs.vectors, dim, k), hq.data() + static_cast<std::size_t>(k) * dim);
  products += m;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i <= j; ++i)
      small[i + static_cast<std::size_t>(j) * m] =
          0.5 * (dot(column(pairs.vectors, dim, i), column(hq, dim, j), dim) +
                 dot(column(pairs.vectors, dim, j), column(hq, dim, i), dim));
  std::vector<double> w(static_cast<std::size_t>(m)), z(static_cast<std::size_t>(m) * m);
  int found = 0, info = 0;
  mysyevr('V', m, small.data(), m, 1, m, w.data(), z.data(), m, &found, &info);
  if (info != 0 || found != m)
    return "the projected sector block could not be diagonalised (LAPACK info " +
           std::to_string(info) + ")";
  std::vector<double> rotated(pairs.vectors.size(), 0.0);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) {
      const double c = z[j + static_cast<std::size_t>(k) * m];
      const double* q = column(pairs.vectors, dim, j);
      double* out = rotated.data() + static_cast<std::size_t>(k) * dim;
      for (int i = 0; i < dim; ++i) out[i] += c * q[i];
    }
  pairs.values = w;
  pairs.vectors.swap(rotated);
  return std::string();
}

// Whether the lowest level of the complement of the found vectors lies clearly above `last`,
// from a run to a loose residual: a Ritz value theta with residual r has a level within |r| of
// it, and ARPACK stops at |r| < tolerance |theta|, |theta| < 3 on the shifted operator. Most
// checks find no missed level, and this run takes a fraction of the products of a converged
// one; where it cannot tell, or fails, the converged run decides as before. Like that run, it
// cannot see a level below that the start vector barely touches: its Ritz value may settle on
// the level above first. The converged run, from the same start, would go on longer and might
// still pick such a level up; the rough one leaves that window some 10^6 times wider in the
// residual, a risk taken for the products it saves.
bool clearly_above(const CsrBlock& h, int exponent, const Pairs& found, double last,
                   int& products) {
  std::string failure;
  const Pairs rough =
      krylov_run(h, exponent, found, check_count, rough_check_tolerance, products, failure);
  if (!failure.empty() || rough.values.empty()) return false;
  const double lowest = *std::min_element(rough.values.begin(), rough.values.end());
  return lowest - 3.0 * rough_check_tolerance >= last;
}

void append(Pairs& to, const Pairs& from) {
  to.values.insert(to.values.end(), from.values.begin(), from.values.end());
  to.vectors.insert(to.vectors.end(), from.vectors.begin(), from.vectors.end());
}

// The count lowest of the pairs, ascending, with the vectors of those equal to the lowest.
Levels lowest_of(const Pairs& pairs, int dim, int count, bool want_ground, int exponent) {
  std::vector<int> order(pairs.values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return pairs.values[a] < pairs.values[b]; });
  Levels levels;
  for (int k = 0; k < count; ++k) {
    const double value = pairs.values[order[k]];
    levels.values.push_back(std::ldexp(value, exponent));
    if (!want_ground || value > pairs.values[order[0]] + same_level) continue;
    const double* v = column(pairs.vectors, dim, order[k]);
    levels.ground.insert(levels.ground.end(), v, v + dim);
    ++levels.ground_count;
  }
  return levels;
}

Levels failed(std::string why) {
  Levels levels;
  levels.failure = std::move(why);
  return levels;
}

// A zero block: every level is 0, and the first unit vectors are eigenvectors.
Levels zero_block_levels(int dim, int count, bool want_ground) {
  Levels levels;
  levels.values.assign(static_cast<std::size_t>(count), 0.0);
  if (want_ground) {
    levels.ground.assign(static_cast<std::size_t>(dim) * count, 0.0);
    for (int k = 0; k < count; ++k) levels.ground[k + static_cast<std::size_t>(k) * dim] = 1.0;
    levels.ground_count = count;
  }
  return levels;
}

}  // namespace

Levels lowest_levels_dense(const CsrBlock& h, int count, bool want_ground) {
  const int dim = h.dim;
  count = std::min(count, dim);
  if (count <= 0) return Levels();
  // Row b of the block is its column b, so this is the column-major dense block.
  std::vector<double> a(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int row = 0; row < dim; ++row)
    for (std::size_t k = h.start[row]; k < h.start[row + 1]; ++k)
      a[h.column[k] + static_cast<std::size_t>(row) * dim] = h.value[k];
  Pairs pairs;
  pairs.values.assign(static_cast<std::size_t>(dim), 0.0);
  if (want_ground) pairs.vectors.assign(static_cast<std::size_t>(dim) * count, 0.0);
  const int info = lowest_symmetric_pairs(a.data(), dim, count, want_ground ? count : 0,
                                         pairs.values.data(),
                                         want_ground ? pairs.vectors.data() : nullptr);
  if (info == not_finite)
    return failed("a sector block of dimension " + std::to_string(dim) +
                  " has an entry that is not a finite number");
  if (info != 0)
    return failed("the dense eigensolver failed on a sector block of dimension " +
                  std::to_string(dim) + " (LAPACK info " + std::to_string(info) + ")");
  pairs.values.resize(static_cast<std::size_t>(count));
  // The values are ascending already; the tolerance of a coincident level is relative to
  // the block's norm bound, as on the Krylov route.
  const double bound = row_sum_bound(h);
  const int exponent = bound > 0.0 ? std::ilogb(bound) + 1 : 0;
  for (double& v : pairs.values) v = std::ldexp(v, -exponent);
  return lowest_of(pairs, dim, count, want_ground, exponent);
}

Levels lowest_levels_krylov(const CsrBlock& h, int count, bool want_ground) {
  const int dim = h.dim;
  count = std::min(count, dim);
  if (count <= 0) return Levels();
  const double bound = row_sum_bound(h);
  if (bound == 0.0) return zero_block_levels(dim, count, want_ground);
  // The Lanczos iteration needs room beside the wanted and the locked vectors.
  if (dim < 2 * count + 2) return lowest_levels_dense(h, count, want_ground);
  const int exponent = std::ilogb(bound) + 1;
  int products = 0;
  std::string failure;
  Pairs found = krylov_run(h, exponent, Pairs(), count, residual_tolerance, products, failure);
  if (!failure.empty()) return failed(failure);
  // A level below the count-th one found that is still missing lies in the complement of
  // the found vectors; stop once the complement's lowest is not below it.
  for (;;) {
    std::vector<double> sorted(found.values);
    std::sort(sorted.begin(), sorted.end());
    const double last = sorted[static_cast<std::size_t>(count) - 1];
    const int locked = static_cast<int>(found.values.size());
    if (dim - locked < count + 2) return lowest_levels_dense(h, count, want_ground);
    if (clearly_above(h, exponent, found, last, products)) break;
    const Pairs more =
        krylov_run(h, exponent, found, check_count, residual_tolerance, products, failure);
    if (!failure.empty()) return failed(failure);
    if (more.values.empty() ||
        *std::min_element(more.values.begin(), more.values.end()) >= last - same_level)
      break;
    append(found, more);
  }
  failure = rayleigh_ritz(h, exponent, found, products);
  if (!failure.empty()) return failed(failure);
  Levels levels = lowest_of(found, dim, count, want_ground, exponent);
  levels.products = products;
  return levels;
}

}  // namespace fast
