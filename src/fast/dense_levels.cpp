#include "fast/dense_levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "fast/vector_clones.hpp"

extern "C" {
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e,
             double* tau, double* work, const int* lwork, int* info);
void dstein_(const int* n, const double* d, const double* e, const int* m, const double* w,
             const int* iblock, const int* isplit, double* z, const int* ldz, double* work,
             int* iwork, int* ifail, int* info);
void dormtr_(const char* side, const char* uplo, const char* trans, const int* m, const int* n,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info);
}

namespace fast {

namespace {

// LAPACK's machine constants: the relative spacing of doubles and the smallest normal one.
const double ulp = std::numeric_limits<double>::epsilon();
const double safe_min = std::numeric_limits<double>::min();
// LAPACK's margins: a Gershgorin interval is widened by this many times its rounding, and a
// level is found to twice the relative spacing.
constexpr double fudge = 2.1;
constexpr double relative_width = 2.0 * std::numeric_limits<double>::epsilon();
// Levels whose Sturm counts run side by side: two vectors of four, so that the two chains of
// divisions overlap.
constexpr int lanes = 8;
// Far more halvings than the interval's width to the tolerance needs (some 60); a guard only.
constexpr int max_halvings = 200;

struct Tridiagonal {
  int n;
  const double* d;
  const double* e;
  std::vector<double> e2;  // squared off-diagonals, zero where the matrix splits
  double pivmin;           // the smallest magnitude a Sturm count's pivot may take
  double tolerance;        // the absolute width levels are found to
};

// For each lane, how many levels of rows first .. last lie at or below x[lane].
QUENCH_VECTOR_CLONES
void sturm_counts(const Tridiagonal& t, int first, int last, const double* x, int* below) {
  double q[lanes];
  int count[lanes];
  for (int l = 0; l < lanes; ++l) {
    q[l] = t.d[first] - x[l];
    if (std::abs(q[l]) < t.pivmin) q[l] = -t.pivmin;
    count[l] = q[l] <= 0.0;
  }
  for (int j = first + 1; j <= last; ++j) {
    const double dj = t.d[j], e2 = t.e2[j - 1];
    for (int l = 0; l < lanes; ++l) {
      q[l] = dj - e2 / q[l] - x[l];
      if (std::abs(q[l]) < t.pivmin) q[l] = -t.pivmin;
      count[l] += q[l] <= 0.0;
    }
  }
  for (int l = 0; l < lanes; ++l) below[l] = count[l];
}

// Levels first_level .. first_level + lanes - 1 (as many as the block has) of rows
// first .. last, each by halving [lo, hi] until its width is within the tolerance.
void bisect_group(const Tridiagonal& t, int first, int last, double lo0, double hi0,
                  int first_level, double* out) {
  const int size = last - first + 1;
  double lo[lanes], hi[lanes], mid[lanes];
  int level[lanes], below[lanes];
  bool open[lanes];
  for (int l = 0; l < lanes; ++l) {
    lo[l] = lo0;
    hi[l] = hi0;
    level[l] = std::min(first_level + l, size - 1);
  }
  for (int step = 0; step < max_halvings; ++step) {
    bool any = false;
    for (int l = 0; l < lanes; ++l) {
      mid[l] = 0.5 * (lo[l] + hi[l]);
      const double width = hi[l] - lo[l];
      const double allowed =
          std::max({t.tolerance, t.pivmin, relative_width * std::max(std::abs(lo[l]), std::abs(hi[l]))});
      open[l] = width >= allowed && mid[l] > lo[l] && mid[l] < hi[l];
      any = any || open[l];
    }
    if (!any) break;
    sturm_counts(t, first, last, mid, below);
    for (int l = 0; l < lanes; ++l) {
      if (!open[l]) continue;
      if (below[l] > level[l]) {
        hi[l] = mid[l];
      } else {
        lo[l] = mid[l];
      }
    }
  }
  for (int l = 0; l < lanes && first_level + l < size; ++l) out[l] = 0.5 * (lo[l] + hi[l]);
}

// The lowest `count` levels of rows first .. last (all of them if fewer).
void block_levels(const Tridiagonal& t, int first, int last, int count, std::vector<double>& out) {
  const int size = last - first + 1;
  const int wanted = std::min(count, size);
  out.assign(static_cast<std::size_t>(wanted), 0.0);
  if (size == 1) {
    out[0] = t.d[first];
    return;
  }
  double lo = t.d[first], hi = t.d[first], norm = 0.0;
  for (int j = first; j <= last; ++j) {
    const double radius =
        (j > first ? std::abs(t.e[j - 1]) : 0.0) + (j < last ? std::abs(t.e[j]) : 0.0);
    lo = std::min(lo, t.d[j] - radius);
    hi = std::max(hi, t.d[j] + radius);
    norm = std::max({norm, std::abs(t.d[j] - radius), std::abs(t.d[j] + radius)});
  }
  const double margin = fudge * norm * ulp * size + fudge * 2.0 * t.pivmin;
  lo -= margin;
  hi += margin;
  for (int k = 0; k < wanted; k += lanes) {
    double group[lanes] = {};
    bisect_group(t, first, last, lo, hi, k, group);
    for (int l = 0; l < lanes && k + l < wanted; ++l) out[static_cast<std::size_t>(k + l)] = group[l];
  }
}

int workspace_length(double query) { return std::max(1, static_cast<int>(query)); }

}  // namespace

TridiagonalLevels lowest_tridiagonal_levels(int n, const double* d_in, const double* e_in,
                                            int count) {
  // The squares of the Sturm counts stay finite and normal on a matrix brought to order one
  // by a power of two (exact but for entries below the smallest normal number after it).
  double largest = 0.0;
  for (int j = 0; j < n; ++j) largest = std::max(largest, std::abs(d_in[j]));
  for (int j = 0; j + 1 < n; ++j) largest = std::max(largest, std::abs(e_in[j]));
  const int exponent = largest > 0.0 && std::isfinite(largest) ? std::ilogb(largest) : 0;
  std::vector<double> scaled_d(d_in, d_in + n), scaled_e(e_in, e_in + std::max(n - 1, 0));
  for (double& x : scaled_d) x = std::ldexp(x, -exponent);
  for (double& x : scaled_e) x = std::ldexp(x, -exponent);
  const double* d = scaled_d.data();
  const double* e = scaled_e.data();
  Tridiagonal t{n, d, e, std::vector<double>(static_cast<std::size_t>(std::max(n - 1, 0)), 0.0),
                1.0, 0.0};
  TridiagonalLevels result;
  double norm = 0.0;
  for (int j = 0; j < n; ++j) {
    const double radius = (j > 0 ? std::abs(e[j - 1]) : 0.0) + (j + 1 < n ? std::abs(e[j]) : 0.0);
    norm = std::max(norm, std::abs(d[j]) + radius);
  }
  for (int j = 1; j < n; ++j) {
    const double square = e[j - 1] * e[j - 1];
    if (std::abs(d[j] * d[j - 1]) * ulp * ulp + safe_min > square) {
      result.block_ends.push_back(j);
    } else {
      t.e2[j - 1] = square;
      t.pivmin = std::max(t.pivmin, square);
    }
  }
  result.block_ends.push_back(n);
  t.pivmin *= safe_min;
  t.tolerance = ulp * norm;
  // Every block's lowest levels, then the lowest of all of them; ties go to the earlier block.
  std::vector<double> values;
  std::vector<int> blocks;
  std::vector<double> found;
  int first = 0;
  for (std::size_t b = 0; b < result.block_ends.size(); ++b) {
    const int last = result.block_ends[b] - 1;
    block_levels(t, first, last, count, found);
    values.insert(values.end(), found.begin(), found.end());
    blocks.insert(blocks.end(), found.size(), static_cast<int>(b) + 1);
    first = last + 1;
  }
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return values[x] < values[y]; });
  order.resize(std::min(order.size(), static_cast<std::size_t>(count)));
  for (int k : order) {
    result.values.push_back(std::ldexp(values[static_cast<std::size_t>(k)], exponent));
    result.block.push_back(blocks[static_cast<std::size_t>(k)]);
  }
  return result;
}

int lowest_symmetric_pairs(double* a, int dim, int count, int vectors, double* values, double* z) {
  const std::size_t size = static_cast<std::size_t>(dim) * dim;
  const std::size_t ld = static_cast<std::size_t>(dim);
  // A power of two brings the block to order one, exactly (but for entries that fall below the
  // smallest normal number, far below the rounding of the largest), as LAPACK's driver scales
  // blocks near the ends of the double range; here every block, since the inverse iteration's
  // vectors depend on the block's absolute size in their last bits. A product with the power
  // of two rounds as ldexp does, and costs no call per entry.
  double largest = 0.0;
  for (std::size_t j = 0; j < ld; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      const double x = std::abs(a[i + j * ld]);
      if (!std::isfinite(x)) return not_finite;
      largest = std::max(largest, x);
    }
  const int exponent = largest > 0.0 ? std::ilogb(largest) : 0;
  const double factor = std::ldexp(1.0, -exponent);
  if (exponent != 0 && std::isnormal(factor)) {
    for (std::size_t k = 0; k < size; ++k) a[k] *= factor;
  } else if (exponent != 0) {
    for (std::size_t k = 0; k < size; ++k) a[k] = std::ldexp(a[k], -exponent);
  }

  const int n = dim;
  std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n)),
      tau(static_cast<std::size_t>(n));
  int info = 0, lwork = -1;
  double query = 0.0;
  dsytrd_("U", &n, a, &n, d.data(), e.data(), tau.data(), &query, &lwork, &info);
  if (info != 0) return info;
  lwork = workspace_length(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsytrd_("U", &n, a, &n, d.data(), e.data(), tau.data(), work.data(), &lwork, &info);
  if (info != 0) return info;

  const TridiagonalLevels levels = lowest_tridiagonal_levels(n, d.data(), e.data(), count);
  for (int k = 0; k < count; ++k) values[k] = std::ldexp(levels.values[static_cast<std::size_t>(k)], exponent);
  if (vectors == 0) return 0;

  // Inverse iteration takes its levels block by block, ascending within each.
  std::vector<int> order(static_cast<std::size_t>(vectors));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return levels.block[x] < levels.block[y]; });
  std::vector<double> w(static_cast<std::size_t>(vectors));
  std::vector<int> block(static_cast<std::size_t>(vectors));
  for (int k = 0; k < vectors; ++k) {
    w[k] = levels.values[order[k]];
    block[k] = levels.block[order[k]];
  }
  const int m = vectors;
  std::vector<double> found(static_cast<std::size_t>(n) * m), inverse_work(5 * static_cast<std::size_t>(n));
  std::vector<int> iwork(static_cast<std::size_t>(n)), ifail(static_cast<std::size_t>(m));
  dstein_(&n, d.data(), e.data(), &m, w.data(), block.data(), levels.block_ends.data(), found.data(),
          &n, inverse_work.data(), iwork.data(), ifail.data(), &info);
  if (info != 0) return info;
  lwork = -1;
  dormtr_("L", "U", "N", &n, &m, a, &n, tau.data(), found.data(), &n, &query, &lwork, &info);
  if (info != 0) return info;
  lwork = workspace_length(query);
  work.resize(static_cast<std::size_t>(lwork));
  dormtr_("L", "U", "N", &n, &m, a, &n, tau.data(), found.data(), &n, work.data(), &lwork, &info);
  if (info != 0) return info;
  for (int k = 0; k < m; ++k)
    std::copy(found.begin() + static_cast<std::ptrdiff_t>(k) * n,
              found.begin() + static_cast<std::ptrdiff_t>(k + 1) * n,
              z + static_cast<std::size_t>(order[k]) * n);
  return 0;
}

}  // namespace fast
