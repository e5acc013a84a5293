#include "trace_norms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "fast/aligned.hpp"
#include "fast/threads.hpp"
#include "fast/vector_clones.hpp"

namespace fast {

namespace {

// The Householder vector of column k: d[k] and e[k] are set, the column below the diagonal
// becomes v = (1, x / (alpha - beta)) and *taur, *taui hold tau of H = I - tau v v^H, which
// maps (alpha, x) to (beta, 0). Returns false where the column needs no reflection.
__attribute__((always_inline)) inline bool householder_column(int n, int k, std::size_t ld, double* __restrict ar,
                               double* __restrict ai, double* __restrict d,
                               double* __restrict e, double* taur, double* taui) {
  d[k] = ar[k * ld + k];
  const int m = n - k - 1;
  double* vr = ar + k * ld + k + 1;
  double* vi = ai + k * ld + k + 1;
  double rest = 0.0;
  for (int i = 1; i < m; ++i) rest += vr[i] * vr[i] + vi[i] * vi[i];
  const double alr = vr[0], ali = vi[0];
  if (rest == 0.0 && ali == 0.0) {  // already real and tridiagonal in this column
    e[k] = alr;
    return false;
  }
  const double length2 = alr * alr + ali * ali + rest;
  if (length2 == 0.0) {  // all below 1e-154 of the largest entry: zero for the trace norm
    e[k] = 0.0;
    return false;
  }
  const double beta = -std::copysign(std::sqrt(length2), alr);
  *taur = (beta - alr) / beta;
  *taui = -ali / beta;
  const double dr = alr - beta, di = ali, den = dr * dr + di * di;
  const double sr = dr / den, si = -di / den;
  for (int i = 1; i < m; ++i) {
    const double xr = vr[i], xi = vi[i];
    vr[i] = xr * sr - xi * si;
    vi[i] = xr * si + xi * sr;
  }
  vr[0] = 1.0;
  vi[0] = 0.0;
  e[k] = beta;
  return true;
}

QUENCH_VECTORS_BEGIN

// The one-by-one reduction's vectors run down a column, so their width is free: V is Vec, or
// WideVec where the processor has AVX-512 (wide_vectors below).
template <class V>
constexpr int lanes_of() {
  return static_cast<int>(sizeof(V) / sizeof(double));
}
template <class V>
QUENCH_INLINE V load_as(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
QUENCH_INLINE void store_as(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
template <class V>
QUENCH_INLINE double lane_sum(const V& v) {
  if constexpr (lanes_of<V>() == 4) {
    return (v[0] + v[1]) + (v[2] + v[3]);
  } else {
    return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
  }
}

// w = B x for the Hermitian B of order m (leading dimension ld) held in its lower triangle,
// whose diagonal is read as real: each entry below the diagonal serves both its column's
// share of w and, conjugated, its row's.
template <class V>
QUENCH_INLINE void lower_product(int m, std::size_t ld, const double* br, const double* bi,
                                 const double* xr, const double* xi, double* wr, double* wi) {
  for (int i = 0; i < m; ++i) wr[i] = wi[i] = 0.0;
  for (int j = 0; j < m; ++j) {
    const double* cr = br + j * ld;
    const double* ci = bi + j * ld;
    const double pr = xr[j], pi = xi[j];
    wr[j] += cr[j] * pr;
    wi[j] += cr[j] * pi;
    const V vpr = V{} + pr, vpi = V{} + pi;
    V sr = {}, si = {};
    int i = j + 1;
    for (; i + lanes_of<V>() <= m; i += lanes_of<V>()) {
      const V ar = load_as<V>(cr + i), ai = load_as<V>(ci + i), qr = load_as<V>(xr + i), qi = load_as<V>(xi + i);
      store_as(wr + i, load_as<V>(wr + i) + ar * vpr - ai * vpi);
      store_as(wi + i, load_as<V>(wi + i) + ar * vpi + ai * vpr);
      sr += ar * qr + ai * qi;
      si += ar * qi - ai * qr;
    }
    double tr = lane_sum(sr), ti = lane_sum(si);
    for (; i < m; ++i) {
      const double ar = cr[i], ai = ci[i], qr = xr[i], qi = xi[i];
      wr[i] += ar * pr - ai * pi;
      wi[i] += ar * pi + ai * pr;
      tr += ar * qr + ai * qi;
      ti += ar * qi - ai * qr;
    }
    wr[j] += tr;
    wi[j] += ti;
  }
}

// Column j of the rank-two update B -= v w^H + w v^H below its diagonal, rows i > j; with
// `product`, also the column's share of y = B' u for the next step's block B' (row i of B is
// row i - 1 of B', so y and u are indexed one lower) as each entry is final.
template <class V, bool product>
QUENCH_INLINE void update_column(int j, int m, double* cr, double* ci, const double* vr,
                                 const double* vi, const double* wr, const double* wi,
                                 const double* ur, const double* ui, double* yr, double* yi) {
  // c_i -= v_i conj(w_j) + w_i conj(v_j)
  const double awr = wr[j], awi = -wi[j], avr = vr[j], avi = -vi[j];
  const V a_wr = V{} + awr, a_wi = V{} + awi, a_vr = V{} + avr, a_vi = V{} + avi;
  double pr = 0.0, pi = 0.0;
  if (product) {
    pr = ur[j - 1];
    pi = ui[j - 1];
  }
  const V vpr = V{} + pr, vpi = V{} + pi;
  V sr = {}, si = {};
  int i = j + 1;
  for (; i + lanes_of<V>() <= m; i += lanes_of<V>()) {
    const V xr = load_as<V>(vr + i), xi = load_as<V>(vi + i), zr = load_as<V>(wr + i), zi = load_as<V>(wi + i);
    const V cr_new = load_as<V>(cr + i) - (xr * a_wr - xi * a_wi + zr * a_vr - zi * a_vi);
    const V ci_new = load_as<V>(ci + i) - (xr * a_wi + xi * a_wr + zr * a_vi + zi * a_vr);
    store_as(cr + i, cr_new);
    store_as(ci + i, ci_new);
    if (product) {
      const V qr = load_as<V>(ur + i - 1), qi = load_as<V>(ui + i - 1);
      store_as(yr + i - 1, load_as<V>(yr + i - 1) + cr_new * vpr - ci_new * vpi);
      store_as(yi + i - 1, load_as<V>(yi + i - 1) + cr_new * vpi + ci_new * vpr);
      sr += cr_new * qr + ci_new * qi;
      si += cr_new * qi - ci_new * qr;
    }
  }
  double tr = lane_sum(sr), ti = lane_sum(si);
  for (; i < m; ++i) {
    const double xr = vr[i], xi = vi[i], zr = wr[i], zi = wi[i];
    const double new_r = cr[i] - (xr * awr - xi * awi + zr * avr - zi * avi);
    const double new_i = ci[i] - (xr * awi + xi * awr + zr * avi + zi * avr);
    cr[i] = new_r;
    ci[i] = new_i;
    if (product) {
      const double qr = ur[i - 1], qi = ui[i - 1];
      yr[i - 1] += new_r * pr - new_i * pi;
      yi[i - 1] += new_r * pi + new_i * pr;
      tr += new_r * qr + new_i * qi;
      ti += new_r * qi - new_i * qr;
    }
  }
  if (product) {
    yr[j - 1] += tr;
    yi[j - 1] += ti;
  }
}

// update_column<V, true> for columns j and j + 1 at once: their rows from j + 2 read v, w, u
// and y once for both. Each entry of y gains column j's term and then column j + 1's (column
// j's row j + 1 and column j + 1's diagonal share first), as one column after the other
// would; column j's own sum takes its row j + 1 alone, so its lanes hold other rows than
// update_column's, and the compiler may fuse the multiply-adds otherwise: the last bits
// differ from the one-column route's, not the arithmetic.
template <class V>
QUENCH_INLINE void update_column_pair(int j, int m, double* ar, double* ai, double* br,
                                      double* bi, const double* vr, const double* vi,
                                      const double* wr, const double* wi, const double* ur,
                                      const double* ui, double* yr, double* yi) {
  const double awr = wr[j], awi = -wi[j], avr = vr[j], avi = -vi[j];
  const double bwr = wr[j + 1], bwi = -wi[j + 1], bvr = vr[j + 1], bvi = -vi[j + 1];
  const double par = ur[j - 1], pai = ui[j - 1], pbr = ur[j], pbi = ui[j];
  double tar = 0.0, tai = 0.0;
  {  // column j's row j + 1
    const int i = j + 1;
    const double xr = vr[i], xi = vi[i], zr = wr[i], zi = wi[i];
    const double a_r = ar[i] - (xr * awr - xi * awi + zr * avr - zi * avi);
    const double a_i = ai[i] - (xr * awi + xi * awr + zr * avi + zi * avr);
    ar[i] = a_r;
    ai[i] = a_i;
    yr[i - 1] += a_r * par - a_i * pai;
    yi[i - 1] += a_r * pai + a_i * par;
    tar += a_r * ur[i - 1] + a_i * ui[i - 1];
    tai += a_r * ui[i - 1] - a_i * ur[i - 1];
  }
  yr[j] += br[j + 1] * ur[j];  // column j + 1's diagonal
  yi[j] += br[j + 1] * ui[j];
  const V a_wr = V{} + awr, a_wi = V{} + awi, a_vr = V{} + avr, a_vi = V{} + avi;
  const V b_wr = V{} + bwr, b_wi = V{} + bwi, b_vr = V{} + bvr, b_vi = V{} + bvi;
  const V a_pr = V{} + par, a_pi = V{} + pai, b_pr = V{} + pbr, b_pi = V{} + pbi;
  V sar = {}, sai = {}, sbr = {}, sbi = {};
  int i = j + 2;
  for (; i + lanes_of<V>() <= m; i += lanes_of<V>()) {
    const V xr = load_as<V>(vr + i), xi = load_as<V>(vi + i);
    const V zr = load_as<V>(wr + i), zi = load_as<V>(wi + i);
    const V qr = load_as<V>(ur + i - 1), qi = load_as<V>(ui + i - 1);
    const V a_r = load_as<V>(ar + i) - (xr * a_wr - xi * a_wi + zr * a_vr - zi * a_vi);
    const V a_i = load_as<V>(ai + i) - (xr * a_wi + xi * a_wr + zr * a_vi + zi * a_vr);
    const V b_r = load_as<V>(br + i) - (xr * b_wr - xi * b_wi + zr * b_vr - zi * b_vi);
    const V b_i = load_as<V>(bi + i) - (xr * b_wi + xi * b_wr + zr * b_vi + zi * b_vr);
    store_as(ar + i, a_r);
    store_as(ai + i, a_i);
    store_as(br + i, b_r);
    store_as(bi + i, b_i);
    V y_r = load_as<V>(yr + i - 1), y_i = load_as<V>(yi + i - 1);
    y_r = y_r + (a_r * a_pr - a_i * a_pi);
    y_i = y_i + (a_r * a_pi + a_i * a_pr);
    y_r = y_r + (b_r * b_pr - b_i * b_pi);
    y_i = y_i + (b_r * b_pi + b_i * b_pr);
    store_as(yr + i - 1, y_r);
    store_as(yi + i - 1, y_i);
    sar += a_r * qr + a_i * qi;
    sai += a_r * qi - a_i * qr;
    sbr += b_r * qr + b_i * qi;
    sbi += b_r * qi - b_i * qr;
  }
  tar += lane_sum(sar);
  tai += lane_sum(sai);
  double tbr = lane_sum(sbr), tbi = lane_sum(sbi);
  for (; i < m; ++i) {
    const double xr = vr[i], xi = vi[i], zr = wr[i], zi = wi[i];
    const double qr = ur[i - 1], qi = ui[i - 1];
    const double a_r = ar[i] - (xr * awr - xi * awi + zr * avr - zi * avi);
    const double a_i = ai[i] - (xr * awi + xi * awr + zr * avi + zi * avr);
    const double b_r = br[i] - (xr * bwr - xi * bwi + zr * bvr - zi * bvi);
    const double b_i = bi[i] - (xr * bwi + xi * bwr + zr * bvi + zi * bvr);
    ar[i] = a_r;
    ai[i] = a_i;
    br[i] = b_r;
    bi[i] = b_i;
    yr[i - 1] += a_r * par - a_i * pai;
    yi[i - 1] += a_r * pai + a_i * par;
    yr[i - 1] += b_r * pbr - b_i * pbi;
    yi[i - 1] += b_r * pbi + b_i * pbr;
    tar += a_r * qr + a_i * qi;
    tai += a_r * qi - a_i * qr;
    tbr += b_r * qr + b_i * qi;
    tbi += b_r * qi - b_i * qr;
  }
  yr[j - 1] += tar;
  yi[j - 1] += tai;
  yr[j] += tbr;
  yi[j] += tbi;
}

// Householder reduction of one Hermitian matrix (order n, split storage) to the real
// tridiagonal d, e, as LAPACK's zhetd2 does it on the lower triangle, which is all that is
// read or updated; the diagonal is taken as real. The trailing block's product with the next
// step's v runs inside this step's update, column by column as each is final, so that the
// block is read once per step, and each entry below the diagonal serves both its column and,
// conjugated, its row: half the memory traffic and two thirds of the arithmetic of updating
// the whole block. w holds 4 n: this step's w and the next one's.
template <class V>
QUENCH_INLINE void reduce_one_as(int n, double* __restrict ar, double* __restrict ai,
                                 double* __restrict d, double* __restrict e,
                                 double* __restrict w) {
  const std::size_t ld = static_cast<std::size_t>(n);
  double* wr = w;
  double* wi = w + n;
  double* next_wr = w + 2 * ld;
  double* next_wi = w + 3 * ld;
  double taur = 0.0, taui = 0.0;
  bool reflect = n > 1 && householder_column(n, 0, ld, ar, ai, d, e, &taur, &taui);
  bool summed = false;  // this step's A22 v was taken during the step before
  for (int k = 0; k + 1 < n; ++k) {
    const int m = n - k - 1;
    double* br = ar + (k + 1) * ld + k + 1;
    double* bi = ai + (k + 1) * ld + k + 1;
    if (!reflect) {
      summed = false;
      reflect = k + 2 < n && householder_column(n, k + 1, ld, ar, ai, d, e, &taur, &taui);
      continue;
    }
    const double* vr = ar + k * ld + k + 1;
    const double* vi = ai + k * ld + k + 1;
    // w = tau A22 v - (tau / 2) (w^H v) v, then A22 -= v w^H + w v^H.
    if (!summed) lower_product<V>(m, ld, br, bi, vr, vi, wr, wi);
    double hr = 0.0, hi = 0.0;
    for (int i = 0; i < m; ++i) {
      const double xr = wr[i], xi = wi[i];
      wr[i] = taur * xr - taui * xi;
      wi[i] = taur * xi + taui * xr;
      hr += wr[i] * vr[i] + wi[i] * vi[i];
      hi += wr[i] * vi[i] - wi[i] * vr[i];
    }
    const double gr = -0.5 * (taur * hr - taui * hi), gi = -0.5 * (taur * hi + taui * hr);
    for (int i = 0; i < m; ++i) {
      wr[i] += gr * vr[i] - gi * vi[i];
      wi[i] += gr * vi[i] + gi * vr[i];
    }
    // Column k + 1 first, diagonal included: the next step's Householder column.
    br[0] -= 2.0 * (vr[0] * wr[0] + vi[0] * wi[0]);
    update_column<V, false>(0, m, br, bi, vr, vi, wr, wi, nullptr, nullptr, nullptr, nullptr);
    reflect = k + 2 < n && householder_column(n, k + 1, ld, ar, ai, d, e, &taur, &taui);
    const double* ur = br + 1;  // next step's v
    const double* ui = bi + 1;
    if (reflect)
      for (int i = 0; i + 1 < m; ++i) next_wr[i] = next_wi[i] = 0.0;
    // Two columns at a time where the next product is taken: they share the reads of v, w,
    // u and y (1.44 times faster at order 256).
    int j = 1;
    for (; reflect && j + 1 < m; j += 2) {
      double* cr = br + j * ld;
      double* ci = bi + j * ld;
      double* dr = cr + ld;
      double* di = ci + ld;
      cr[j] -= 2.0 * (vr[j] * wr[j] + vi[j] * wi[j]);  // the real diagonal of v w^H + w v^H
      dr[j + 1] -= 2.0 * (vr[j + 1] * wr[j + 1] + vi[j + 1] * wi[j + 1]);
      next_wr[j - 1] += cr[j] * ur[j - 1];
      next_wi[j - 1] += cr[j] * ui[j - 1];
      update_column_pair<V>(j, m, cr, ci, dr, di, vr, vi, wr, wi, ur, ui, next_wr, next_wi);
    }
    for (; j < m; ++j) {
      double* cr = br + j * ld;
      double* ci = bi + j * ld;
      cr[j] -= 2.0 * (vr[j] * wr[j] + vi[j] * wi[j]);  // the real diagonal of v w^H + w v^H
      if (!reflect) {
        update_column<V, false>(j, m, cr, ci, vr, vi, wr, wi, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      next_wr[j - 1] += cr[j] * ur[j - 1];
      next_wi[j - 1] += cr[j] * ui[j - 1];
      update_column<V, true>(j, m, cr, ci, vr, vi, wr, wi, ur, ui, next_wr, next_wi);
    }
    std::swap(wr, next_wr);
    std::swap(wi, next_wi);
    summed = reflect;
  }
  d[n - 1] = ar[(n - 1) * ld + n - 1];
}

QUENCH_VECTOR_CLONES
void reduce_one(int n, double* __restrict ar, double* __restrict ai, double* __restrict d,
                double* __restrict e, double* __restrict w) {
  reduce_one_as<Vec>(n, ar, ai, d, e, w);
}

#ifdef QUENCH_WIDE_VECTORS
QUENCH_WIDE_TARGET
void reduce_one_wide(int n, double* __restrict ar, double* __restrict ai, double* __restrict d,
                     double* __restrict e, double* __restrict w) {
  reduce_one_as<WideVec>(n, ar, ai, d, e, w);
}
#endif

QUENCH_VECTORS_END

QUENCH_VECTORS_BEGIN

// Up to this order the four matrices of a group are reduced side by side (below); above it,
// one by one: their columns are then long enough to fill the vectors, and four side by side
// would no longer fit the caches.
constexpr int side_by_side_max_order = 64;

// The four matrices of a group are reduced side by side: element (i, j) of matrix l at
// (i + j n) * 4 + l, split parts, so that every step is a loop of whole vectors.
static_assert(vec_lanes == 4, "a group of the reduction is one vector of four matrices");

// The Householder vectors of column k of the four matrices: d[l][k] and e[l][k] are set, the
// column below the diagonal becomes v = (1, x / (alpha - beta)) and tau of H = I - tau v v^H,
// which maps (alpha, x) to (beta, 0), is returned in taur, taui. Where a matrix's column needs
// no reflection (already real and tridiagonal, or all its squares below the smallest normal
// number, zero for the trace norm) its tau is zero, which leaves that matrix as it is; its
// column is then left as it was, and what the steps compute from it is multiplied by zero.
QUENCH_INLINE void householder_columns(int n, int k, double* ar, double* ai, double* const* d,
                                       double* const* e, Vec& taur, Vec& taui) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const int m = n - k - 1;
  double* vr = ar + (k * ld + k + 1) * vec_lanes;
  double* vi = ai + (k * ld + k + 1) * vec_lanes;
  Vec rest_v = {};
  for (int i = 1; i < m; ++i) {
    const Vec xr = load(vr + i * vec_lanes), xi = load(vi + i * vec_lanes);
    rest_v += xr * xr + xi * xi;
  }
  double rest[vec_lanes], tr[vec_lanes], ti[vec_lanes], sr[vec_lanes], si[vec_lanes];
  bool reflect[vec_lanes];
  store(rest, rest_v);
  for (int l = 0; l < vec_lanes; ++l) {
    d[l][k] = ar[(k * ld + k) * vec_lanes + l];
    const double alr = vr[l], ali = vi[l];
    const double length2 = alr * alr + ali * ali + rest[l];
    reflect[l] = !(rest[l] == 0.0 && ali == 0.0) && length2 != 0.0;
    if (!reflect[l]) {
      e[l][k] = rest[l] == 0.0 && ali == 0.0 ? alr : 0.0;
      tr[l] = ti[l] = sr[l] = si[l] = 0.0;
      continue;
    }
    const double beta = -std::copysign(std::sqrt(length2), alr);
    tr[l] = (beta - alr) / beta;
    ti[l] = -ali / beta;
    const double dr = alr - beta, di = ali, den = dr * dr + di * di;
    sr[l] = dr / den;
    si[l] = -di / den;
    e[l][k] = beta;
  }
  const Vec scale_r = load(sr), scale_i = load(si);
  for (int i = 1; i < m; ++i) {
    const Vec xr = load(vr + i * vec_lanes), xi = load(vi + i * vec_lanes);
    const Vec yr = xr * scale_r - xi * scale_i, yi = xr * scale_i + xi * scale_r;
    for (int l = 0; l < vec_lanes; ++l)
      if (reflect[l]) {
        vr[i * vec_lanes + l] = yr[l];
        vi[i * vec_lanes + l] = yi[l];
      }
  }
  for (int l = 0; l < vec_lanes; ++l)
    if (reflect[l]) {
      vr[l] = 1.0;
      vi[l] = 0.0;
    }
  taur = load(tr);
  taui = load(ti);
}

// Householder reduction of four Hermitian matrices (order n, side by side as above) to the
// real tridiagonal d[l], e[l], as LAPACK's zhetd2 does it on the lower triangle, which is all
// that is read or updated (as reduce_one above does it for one matrix). The trailing
// block's product with the next step's v runs inside this step's update, column by column as
// each is final, each entry below the diagonal serving both its column and, conjugated, its
// row. w holds 4 n vectors: this step's w and the next one's.
QUENCH_VECTOR_CLONES
void reduce_side_by_side(int n, double* __restrict ar, double* __restrict ai,
                           double* const* d, double* const* e, double* __restrict w) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const std::size_t L = vec_lanes;
  double* wr = w;
  double* wi = w + ld * L;
  double* next_wr = w + 2 * ld * L;
  double* next_wi = w + 3 * ld * L;
  Vec taur = {}, taui = {};
  if (n > 1) householder_columns(n, 0, ar, ai, d, e, taur, taui);
  for (int k = 0; k + 1 < n; ++k) {
    const int m = n - k - 1;
    double* br = ar + ((k + 1) * ld + k + 1) * L;
    double* bi = ai + ((k + 1) * ld + k + 1) * L;
    const double* vr = ar + (k * ld + k + 1) * L;
    const double* vi = ai + (k * ld + k + 1) * L;
    // w = tau A22 v - (tau / 2) (w^H v) v, then A22 -= v w^H + w v^H.
    if (k == 0) {  // later steps' products are taken during the step before
      for (int i = 0; i < m; ++i) {
        store(wr + i * L, Vec{});
        store(wi + i * L, Vec{});
      }
      for (int j = 0; j < m; ++j) {
        const double* cr = br + j * ld * L;
        const double* ci = bi + j * ld * L;
        const Vec xr = load(vr + j * L), xi = load(vi + j * L);
        const Vec diagonal = load(cr + j * L);
        Vec sr = diagonal * xr, si = diagonal * xi;
        for (int i = j + 1; i < m; ++i) {
          const Vec ar_ = load(cr + i * L), ai_ = load(ci + i * L);
          const Vec ur = load(vr + i * L), ui = load(vi + i * L);
          store(wr + i * L, load(wr + i * L) + (ar_ * xr - ai_ * xi));
          store(wi + i * L, load(wi + i * L) + (ar_ * xi + ai_ * xr));
          sr += ar_ * ur + ai_ * ui;
          si += ar_ * ui - ai_ * ur;
        }
        store(wr + j * L, load(wr + j * L) + sr);
        store(wi + j * L, load(wi + j * L) + si);
      }
    }
    Vec hr = {}, hi = {};
    for (int i = 0; i < m; ++i) {
      const Vec xr = load(wr + i * L), xi = load(wi + i * L);
      const Vec yr = taur * xr - taui * xi, yi = taur * xi + taui * xr;
      store(wr + i * L, yr);
      store(wi + i * L, yi);
      const Vec ur = load(vr + i * L), ui = load(vi + i * L);
      hr += yr * ur + yi * ui;
      hi += yr * ui - yi * ur;
    }
    const Vec gr = -0.5 * (taur * hr - taui * hi), gi = -0.5 * (taur * hi + taui * hr);
    for (int i = 0; i < m; ++i) {
      const Vec ur = load(vr + i * L), ui = load(vi + i * L);
      store(wr + i * L, load(wr + i * L) + (gr * ur - gi * ui));
      store(wi + i * L, load(wi + i * L) + (gr * ui + gi * ur));
    }
    {  // column k + 1 first, diagonal included: the next step's Householder column
      const Vec wjr = load(wr), wji = -load(wi), vjr = load(vr), vji = -load(vi);
      store(br, load(br) - 2.0 * (vjr * wjr + vji * wji));
      for (int i = 1; i < m; ++i) {
        const Vec ur = load(vr + i * L), ui = load(vi + i * L);
        const Vec xr = load(wr + i * L), xi = load(wi + i * L);
        store(br + i * L, load(br + i * L) - (ur * wjr - ui * wji + xr * vjr - xi * vji));
        store(bi + i * L, load(bi + i * L) - (ur * wji + ui * wjr + xr * vji + xi * vjr));
      }
    }
    if (k + 2 < n) householder_columns(n, k + 1, ar, ai, d, e, taur, taui);
    const double* ur_next = br + L;  // next step's v
    const double* ui_next = bi + L;
    for (int i = 0; i + 1 < m; ++i) {
      store(next_wr + i * L, Vec{});
      store(next_wi + i * L, Vec{});
    }
    for (int j = 1; j < m; ++j) {
      double* cr = br + j * ld * L;
      double* ci = bi + j * ld * L;
      const Vec wjr = load(wr + j * L), wji = -load(wi + j * L);
      const Vec vjr = load(vr + j * L), vji = -load(vi + j * L);
      // The real diagonal of v w^H + w v^H.
      const Vec diagonal = load(cr + j * L) - 2.0 * (vjr * wjr + vji * wji);
      store(cr + j * L, diagonal);
      const Vec xr = load(ur_next + (j - 1) * L), xi = load(ui_next + (j - 1) * L);
      Vec tr = diagonal * xr, ti = diagonal * xi;
      for (int i = j + 1; i < m; ++i) {
        const Vec ur = load(vr + i * L), ui = load(vi + i * L);
        const Vec yr = load(wr + i * L), yi = load(wi + i * L);
        const Vec sr = load(cr + i * L) - (ur * wjr - ui * wji + yr * vjr - yi * vji);
        const Vec si = load(ci + i * L) - (ur * wji + ui * wjr + yr * vji + yi * vjr);
        store(cr + i * L, sr);
        store(ci + i * L, si);
        store(next_wr + (i - 1) * L, load(next_wr + (i - 1) * L) + (sr * xr - si * xi));
        store(next_wi + (i - 1) * L, load(next_wi + (i - 1) * L) + (sr * xi + si * xr));
        const Vec qr = load(ur_next + (i - 1) * L), qi = load(ui_next + (i - 1) * L);
        tr += sr * qr + si * qi;
        ti += sr * qi - si * qr;
      }
      store(next_wr + (j - 1) * L, load(next_wr + (j - 1) * L) + tr);
      store(next_wi + (j - 1) * L, load(next_wi + (j - 1) * L) + ti);
    }
    std::swap(wr, next_wr);
    std::swap(wi, next_wi);
  }
  for (int l = 0; l < vec_lanes; ++l) d[l][n - 1] = ar[((n - 1) * ld + n - 1) * L + l];
}

QUENCH_VECTORS_END

// Matrices the bisection of largest_positive_sums takes side by side.
const int interleaved = 4;
// Matrices the QL iteration takes at once: eight vectors of four.
const int ql_width = 32;
const int ql_vectors = ql_width / vec_lanes;

QUENCH_VECTORS_BEGIN

typedef long long Mask __attribute__((vector_size(4 * sizeof(long long))));

// Marks in zero_rows (see lockstep_ql) the off-diagonals of rows scan_from .. n - 2 that count
// as zero, and row n - 1, for the matrices of the first `vectors` vectors.
QUENCH_INLINE void negligible_rows(int n, int scan_from, int vectors, const double* e,
                                   const double* small, unsigned long long* zero_rows) {
  typedef unsigned long long Bits __attribute__((vector_size(4 * sizeof(long long))));
  const std::size_t W = ql_width;
  for (std::size_t x = static_cast<std::size_t>(scan_from / 64) * W; x < ((n + 63) / 64) * W; ++x)
    zero_rows[x] = 0;
  for (int i = scan_from; i < n - 1; ++i) {
    const Bits bit = {1ull, 1ull, 1ull, 1ull};
    const Bits shifted = bit << (i % 64);
    for (int v = 0; v < vectors; ++v) {
      const Vec x = load(e + i * W + v * vec_lanes);
      const Mask zero = (x < 0.0 ? -x : x) <= load(small + v * vec_lanes);
      unsigned long long* word = zero_rows + (i / 64) * W + v * vec_lanes;
      Bits w;
      __builtin_memcpy(&w, word, sizeof w);
      w |= (Bits)zero & shifted;
      __builtin_memcpy(word, &w, sizeof w);
    }
  }
  for (int k = 0; k < ql_width; ++k) zero_rows[((n - 1) / 64) * W + k] |= 1ull << ((n - 1) % 64);
}

// The first row from `from` on, below `to`, whose mark in zero_rows for matrix k is `marked`;
// `to` where there is none.
QUENCH_INLINE int next_row(const unsigned long long* zero_rows, int k, int from, int to,
                           bool marked) {
  for (int word = from / 64; word * 64 < to; ++word) {
    unsigned long long bits = zero_rows[static_cast<std::size_t>(word) * ql_width + k];
    if (!marked) bits = ~bits;
    if (word == from / 64) bits &= ~0ull << (from % 64);
    if (bits == 0) continue;
    const int row = word * 64 + __builtin_ctzll(bits);
    return row < to ? row : to;
  }
  return to;
}

// Eigenvalues of up to ql_width real symmetric tridiagonal matrices of order n by the implicit
// QL iteration with Wilkinson's shift, laid side by side: entry i of matrix k at
// d[i * ql_width + k], e[i * ql_width + k] (e[(n - 1) ql_width + k] used as scratch). Each
// matrix goes through the same steps as it would alone: where its block ends and its chase
// starts are its own, and the chase of every matrix runs on one common row index, each
// matrix's rotation applied only within its own block. A rotation depends on the one before
// it through a square root and a division; the vectors of four matrices are independent
// chains of them, each square root and division one instruction for four matrices, and the
// lanes of matrices from consecutive times deflate alike, so few of them idle. Contracting a
// product and a sum into one rounding would make the eigenvalues differ by machine, so it is
// kept off.
// An off-diagonal counts as zero below eps times the norm of its matrix: that moves each
// eigenvalue by no more than the reduction's own rounding does, and spares the iteration on
// blocks of rounding noise, which a test relative to neighbouring diagonals would chase for
// long. Returns -1, or the index of a matrix that needed more than 30 iterations for one
// eigenvalue.
QUENCH_VECTOR_CLONES __attribute__((optimize("fp-contract=off")))
int lockstep_ql(int n, int used, double* __restrict d, double* __restrict e) {
  const std::size_t W = ql_width;
  int l[ql_width], m[ql_width], iter[ql_width];
  double s[ql_width], c[ql_width], p[ql_width], g[ql_width], small[ql_width];
  long long first_row[ql_width], end_row[ql_width], active[ql_width];
  const double eps = std::numeric_limits<double>::epsilon();
  const int vectors = (used + vec_lanes - 1) / vec_lanes;
  for (int k = 0; k < ql_width; ++k) {
    l[k] = k < used ? 0 : n;
    iter[k] = 0;
    s[k] = c[k] = p[k] = g[k] = small[k] = 0.0;
    if (k >= used) continue;
    e[(n - 1) * W + k] = 0.0;
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
      norm = std::max(norm, std::abs(d[i * W + k]) + std::abs(e[i * W + k]) +
                                (i > 0 ? std::abs(e[(i - 1) * W + k]) : 0.0));
    small[k] = eps * norm;
  }
  // Bit i % 64 of word (i / 64) ql_width + k: whether e[i] of matrix k counts as zero. The
  // last row always does: the search for the end of a block stops there.
  const int words = (n + 63) / 64;
  thread_local std::vector<unsigned long long> zero_rows;
  zero_rows.resize(static_cast<std::size_t>(words) * W);
  for (;;) {
    int scan_from = n;
    for (int k = 0; k < used; ++k) scan_from = std::min(scan_from, l[k]);
    if (scan_from >= n) return -1;
    negligible_rows(n, scan_from, vectors, e, small, zero_rows.data());
    int top = n, bottom = -1;  // the rows some chase runs through
    double d_top[ql_width], d_next[ql_width], e_top[ql_width], d_end[ql_width];
    // The block starts at the first row from l on whose off-diagonal is not zero, and ends
    // at the next one that is; a matrix with no such row is done (l = n).
    if (n < 64) {
      // One word of marks per matrix, and no branch that depends on the matrix: matrices
      // deflate at their own pace, and a branch on each would be mispredicted often.
      const unsigned long long open_rows = (1ull << (n - 1)) - 1, none = 1ull << n;
      for (int k = 0; k < ql_width; ++k) {
        const unsigned long long marks = zero_rows[k];
        const int lo = __builtin_ctzll((~marks & open_rows & (~0ull << l[k])) | none);
        const bool on = lo < n;
        iter[k] = lo == l[k] ? iter[k] + on : on;
        l[k] = lo;
        m[k] = __builtin_ctzll((marks & (~0ull << (on ? lo + 1 : n))) | none);
      }
    } else {
      for (int k = 0; k < ql_width; ++k) {
        if (l[k] >= n) continue;
        const int found = next_row(zero_rows.data(), k, l[k], n - 1, false);
        const int lo = found < n - 1 ? found : n;
        iter[k] = lo == l[k] ? iter[k] + (lo < n) : lo < n;
        l[k] = lo;
        if (lo < n) m[k] = next_row(zero_rows.data(), k, lo + 1, n, true);
      }
    }
    for (int k = 0; k < ql_width; ++k) {
      const int lo = l[k];
      const bool on = lo < n;
      if (iter[k] > 30) return k;
      // Rows of the matrix wherever it is done, so that every load is in bounds.
      const std::size_t at = on ? lo : 0, next = on ? lo + 1 : 0, end = on ? m[k] : 0;
      d_top[k] = on ? d[at * W + k] : 0.0;
      d_next[k] = on ? d[next * W + k] : 0.0;
      e_top[k] = on ? e[at * W + k] : 1.0;
      d_end[k] = on ? d[end * W + k] : 0.0;
      s[k] = c[k] = 1.0;
      p[k] = 0.0;
      active[k] = on ? -1 : 0;
      first_row[k] = on ? lo : 0;
      end_row[k] = on ? m[k] : 0;
      top = std::min(top, on ? lo : n);
      bottom = std::max(bottom, on ? m[k] - 1 : -1);
    }
    // Wilkinson's shift of every matrix, each as copysign would round it.
    for (int v = 0; v < vectors; ++v) {
      const Vec d0 = load(d_top + v * vec_lanes), e0 = load(e_top + v * vec_lanes);
      const Vec q = (load(d_next + v * vec_lanes) - d0) / (2.0 * e0);
      const Vec q2 = q * q + 1.0;
      Vec r;
      for (int j = 0; j < vec_lanes; ++j) r[j] = std::sqrt(q2[j]);
      const Mask negative = (Mask)q < 0;  // the sign bit
      store(g + v * vec_lanes, load(d_end + v * vec_lanes) - d0 + e0 / (q + (negative ? -r : r)));
    }
    if (bottom < 0) return -1;
    Vec vs[ql_vectors], vc[ql_vectors], vp[ql_vectors], vg[ql_vectors];
    Mask going[ql_vectors], lo[ql_vectors], hi[ql_vectors];
    for (int v = 0; v < vectors; ++v) {
      vs[v] = load(s + v * vec_lanes);
      vc[v] = load(c + v * vec_lanes);
      vp[v] = load(p + v * vec_lanes);
      vg[v] = load(g + v * vec_lanes);
      __builtin_memcpy(&going[v], active + v * vec_lanes, sizeof(Mask));
      __builtin_memcpy(&lo[v], first_row + v * vec_lanes, sizeof(Mask));
      __builtin_memcpy(&hi[v], end_row + v * vec_lanes, sizeof(Mask));
    }
    // Matrices that split during the chase: nothing after the split touches their e[m].
    Mask ended[ql_vectors] = {};
    for (int i = bottom; i >= top; --i) {
      const Mask row = {i, i, i, i};
      for (int v = 0; v < vectors; ++v) {
        const Mask in = going[v] & (lo[v] <= row) & (row < hi[v]);
        double* ei = e + i * W + v * vec_lanes;
        double* di = d + i * W + v * vec_lanes;
        const Vec f = vs[v] * load(ei), b = vc[v] * load(ei);
        const Vec r2 = f * f + vg[v] * vg[v];
        Vec r;
        for (int j = 0; j < vec_lanes; ++j) r[j] = std::sqrt(r2[j]);
        store(ei + W, in ? r : load(ei + W));
        const Mask split = in & (r == 0.0);
        const Mask on = in & ~split;
        const Vec inverse = 1.0 / r;
        const Vec sn = f * inverse, cn = vg[v] * inverse;
        const Vec t = load(di + W) - vp[v];
        const Vec u = (load(di) - t) * sn + 2.0 * cn * b;
        const Vec pn = sn * u;
        // Where the matrix splits at this row, the next pass takes it from there.
        store(di + W, on ? t + pn : (split ? t : load(di + W)));
        vs[v] = on ? sn : vs[v];
        vc[v] = on ? cn : vc[v];
        vp[v] = on ? pn : vp[v];
        vg[v] = on ? cn * u - b : vg[v];
        going[v] &= ~split;
        ended[v] |= split;
      }
    }
    // A matrix chased to its end takes the chase's last rotation at its top row; one that
    // split keeps its rows, and both end their block with a zero. Without branches, as above:
    // the others rewrite an entry of their first row as it is.
    for (int v = 0; v < vectors; ++v)
      for (int j = 0; j < vec_lanes; ++j) {
        const int k = v * vec_lanes + j;
        const bool chased = going[v][j] != 0, touched = chased || ended[v][j] != 0;
        const std::size_t at = (touched ? l[k] : 0) * W + k, end = (touched ? m[k] : 0) * W + k;
        d[at] = chased ? d[at] - vp[v][j] : d[at];
        e[at] = chased ? vg[v][j] : e[at];
        e[end] = touched ? 0.0 : e[end];
      }
  }
}


// Scales a Hermitian matrix (order n, split parts, of which the lower triangle alone is read
// and scaled, as the reduction reads it) by a power of two (exactly) so that its largest entry
// lies in [0.5, 1), and sets to zero the entries below 2^-400 of it, whose squares the
// reduction could not form: that moves the trace norm by less than N 1e-120 of the largest
// entry, and every square left is a normal number. Sets *exponent to the power that undoes
// the scaling; returns false for a non-finite entry, and sets *zero for a zero matrix. The
// largest entry is a running maximum in each lane of a vector: the maximum of finite numbers
// is the same in any order. A NaN, which a maximum may drop, is caught by the comparison with
// itself. Nothing here adds a product, so the wider version rounds alike.
QUENCH_VECTOR_CLONES
bool normalise(std::size_t n, double* re, double* im, int* exponent, bool* zero) {
  Vec top_v = {};
  Mask nan_v = {};  // all bits set in a lane that met a NaN
  double top = 0.0;
  bool nan = false;
  for (std::size_t j = 0; j < n; ++j) {
    const double* cr = re + j * n;
    const double* ci = im + j * n;
    std::size_t i = j;
    for (; i + vec_lanes <= n; i += vec_lanes) {
      const Vec r = load(cr + i), m = load(ci + i);
      const Vec ar = r < 0.0 ? -r : r, am = m < 0.0 ? -m : m;
      top_v = ar > top_v ? ar : top_v;
      top_v = am > top_v ? am : top_v;
      nan_v |= (r != r) | (m != m);
    }
    for (; i < n; ++i) {
      top = std::max(top, std::max(std::abs(cr[i]), std::abs(ci[i])));
      nan |= (cr[i] != cr[i]) | (ci[i] != ci[i]);
    }
  }
  for (int l = 0; l < vec_lanes; ++l) {
    top = std::max(top, top_v[l]);
    nan |= nan_v[l] != 0;
  }
  const double largest = top;
  const bool finite = !nan && std::isfinite(largest);
  *exponent = 0;
  *zero = largest == 0.0;
  if (!finite || *zero) return finite;
  std::frexp(largest, exponent);
  // In two factors, each a normal number, for entries anywhere in the double range.
  const double first = std::ldexp(1.0, -*exponent / 2);
  const double second = std::ldexp(1.0, *exponent / 2 - *exponent);
  const double negligible = std::ldexp(1.0, -400);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = j; i < n; ++i) {
      const double r = re[i + j * n] * first * second, m = im[i + j * n] * first * second;
      re[i + j * n] = std::abs(r) < negligible ? 0.0 : r;
      im[i + j * n] = std::abs(m) < negligible ? 0.0 : m;
    }
  return true;
}

// normalise for the four matrices (order n, lower triangles) of a group laid side by side, in
// one pass for the largest entries and one for the scaling, each lane rounded as normalise
// rounds its matrix. Returns the first of the `used` lanes that holds a non-finite entry, or
// -1; the lanes from `used` on are left as they are.
QUENCH_VECTOR_CLONES
int normalise_side_by_side(std::size_t n, int used, double* re, double* im, int* exponent,
                           bool* zero) {
  Vec top = {};
  Mask nan = {};  // all bits set in a lane that met a NaN
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t at = j * n + j; at < (j + 1) * n; ++at) {
      const Vec r = load(re + at * vec_lanes), m = load(im + at * vec_lanes);
      const Vec ar = r < 0.0 ? -r : r, am = m < 0.0 ? -m : m;
      top = ar > top ? ar : top;
      top = am > top ? am : top;
      nan |= (r != r) | (m != m);
    }
  double first[vec_lanes], second[vec_lanes];
  for (int l = 0; l < vec_lanes; ++l) {
    first[l] = second[l] = 1.0;
    exponent[l] = 0;
    zero[l] = top[l] == 0.0;
    if (l >= used) continue;
    if (nan[l] != 0 || !std::isfinite(top[l])) return l;
    if (zero[l]) continue;
    std::frexp(top[l], &exponent[l]);
    first[l] = std::ldexp(1.0, -exponent[l] / 2);
    second[l] = std::ldexp(1.0, exponent[l] / 2 - exponent[l]);
  }
  const Vec f = load(first), g = load(second);
  const double negligible = std::ldexp(1.0, -400);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t at = j * n + j; at < (j + 1) * n; ++at) {
      const Vec r = load(re + at * vec_lanes) * f * g, m = load(im + at * vec_lanes) * f * g;
      store(re + at * vec_lanes, (r < 0.0 ? -r : r) < negligible ? Vec{} : r);
      store(im + at * vec_lanes, (m < 0.0 ? -m : m) < negligible ? Vec{} : m);
    }
  return -1;
}

QUENCH_VECTORS_END

// The sum of the positive eigenvalues among the `top` largest of up to four real symmetric
// tridiagonal matrices, each eigenvalue by bisection on the Sturm count to the width of
// rounding. The four matrices share every step, so their counts run side by side; with few
// eigenvalues wanted this costs far less than the whole spectrum.
QUENCH_VECTOR_CLONES
void largest_positive_sums(int n, int top, double* const* dd, double* const* ee, double* sums) {
  double lo[interleaved], hi[interleaved], pivmin[interleaved];
  std::vector<double> e2(static_cast<std::size_t>(n) * interleaved, 0.0);
  for (int k = 0; k < interleaved; ++k) {
    const double* d = dd[k];
    const double* e = ee[k];
    double low = d[0], high = d[0], norm = 0.0, largest_e2 = 0.0;
    for (int i = 0; i < n; ++i) {
      const double radius = (i > 0 ? std::abs(e[i - 1]) : 0.0) + (i + 1 < n ? std::abs(e[i]) : 0.0);
      low = std::min(low, d[i] - radius);
      high = std::max(high, d[i] + radius);
      norm = std::max(norm, std::abs(d[i]) + radius);
      if (i + 1 < n) {
        e2[i * interleaved + k] = e[i] * e[i];
        largest_e2 = std::max(largest_e2, e[i] * e[i]);
      }
    }
    const double slack = 2.0 * n * std::numeric_limits<double>::epsilon() * norm;
    lo[k] = low - slack;
    hi[k] = high + slack;
    pivmin[k] = std::numeric_limits<double>::min() * std::max(1.0, largest_e2);
    sums[k] = 0.0;
  }
  for (int j = n - top; j < n; ++j) {  // the eigenvalue with j below it
    double a[interleaved], b[interleaved];
    for (int k = 0; k < interleaved; ++k) {
      a[k] = lo[k];
      b[k] = hi[k];
    }
    for (int step = 0; step < 60; ++step) {
      double x[interleaved], q[interleaved];
      int below[interleaved];
      for (int k = 0; k < interleaved; ++k) {
        x[k] = 0.5 * (a[k] + b[k]);
        q[k] = dd[k][0] - x[k];
        if (std::abs(q[k]) < pivmin[k]) q[k] = -pivmin[k];
        below[k] = q[k] < 0.0;
      }
      for (int i = 1; i < n; ++i)
        for (int k = 0; k < interleaved; ++k) {
          q[k] = dd[k][i] - x[k] - e2[(i - 1) * interleaved + k] / q[k];
          if (std::abs(q[k]) < pivmin[k]) q[k] = -pivmin[k];
          below[k] += q[k] < 0.0;
        }
      for (int k = 0; k < interleaved; ++k) (below[k] > j ? b[k] : a[k]) = x[k];
    }
    for (int k = 0; k < interleaved; ++k) sums[k] += std::max(0.0, 0.5 * (a[k] + b[k]));
  }
}

}  // namespace

namespace {

// Eigenvalues of at most this many of the largest are found by bisection rather than by the
// whole iteration: 60 Sturm counts for each wanted eigenvalue against some 2.4 N rotations per
// eigenvalue of the whole iteration.
bool wants_bisection(int N, int top, bool entropy) {
  return !entropy && top <= (N - 1) / 25;  // 25 top < N, without overflow
}

// The sums of up to ql_width tridiagonals laid one after the other (matrix k at d + k N,
// e + k N; read only) from matrices scaled by 2^-exponent[k], into norms[first + k]: 0, or the
// failing matrix's index + 1 as trace_norms reports it.
int group_sums(int N, int first, int used, double* d, double* e, const int* exponent,
               double* norms, int top, bool by_bisection, bool entropy) {
  const std::size_t n = static_cast<std::size_t>(N);
  double sum[ql_width];
  if (by_bisection) {
    // |D|_1 = 2 (sum of positive eigenvalues) - trace D.
    thread_local std::vector<double> zeros;  // the unused places of a last four
    zeros.assign(n, 0.0);
    for (int g = 0; g < used; g += interleaved) {
      double* dg[interleaved];
      double* eg[interleaved];
      for (int k = 0; k < interleaved; ++k) {
        dg[k] = g + k < used ? d + (g + k) * n : zeros.data();
        eg[k] = g + k < used ? e + (g + k) * n : zeros.data();
      }
      largest_positive_sums(N, top, dg, eg, sum + g);
    }
    for (int k = 0; k < used; ++k) {
      double trace = 0.0;
      for (std::size_t i = 0; i < n; ++i) trace += d[k * n + i];
      sum[k] = 2.0 * sum[k] - trace;
    }
  } else {
    // The unused places are zero matrices, which the iteration leaves alone.
    thread_local AlignedDoubles side_d, side_e;
    side_d.assign(n * ql_width, 0.0);
    side_e.assign(n * ql_width, 0.0);
    for (int k = 0; k < used; ++k)
      for (std::size_t i = 0; i < n; ++i) {
        side_d[i * ql_width + k] = d[k * n + i];
        side_e[i * ql_width + k] = e[k * n + i];
      }
    const int failed = lockstep_ql(N, used, side_d.data(), side_e.data());
    if (failed >= 0) return first + failed + 1;
    for (int k = 0; k < used; ++k) {
      sum[k] = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double eigenvalue = side_d[i * ql_width + k];
        if (!entropy) {
          sum[k] += std::abs(eigenvalue);
          continue;
        }
        const double p = std::ldexp(eigenvalue, exponent[k]);
        if (p > 0.0) sum[k] -= p * std::log(p);
      }
    }
  }
  for (int k = 0; k < used; ++k) {
    if (!std::isfinite(sum[k])) return first + k + 1;
    norms[first + k] = entropy ? sum[k] : std::ldexp(std::max(0.0, sum[k]), exponent[k]);
  }
  return 0;
}

// Reduces the four matrices of a group laid side by side (used of them; order N, destroyed)
// to the tridiagonals d + k N, e + k N of the matrices scaled by 2^-exponent[k]: -1, or the
// first matrix holding a non-finite entry. The unused places are set to zero.
int reduce_group(int N, int used, double* re, double* im, double* d, double* e, int* exponent) {
  const std::size_t n = static_cast<std::size_t>(N), size = n * n;
  thread_local AlignedDoubles w;  // scratch kept between calls, written before it is read
  w.resize(4 * n * vec_lanes);
  bool lane_zero[vec_lanes];
  const int bad = normalise_side_by_side(n, used, re, im, exponent, lane_zero);
  if (bad >= 0) return bad;
  bool any = false;
  for (int k = 0; k < vec_lanes; ++k) {
    const bool zero = k >= used || lane_zero[k];
    any |= !zero;
    if (zero)
      for (std::size_t x = 0; x < size; ++x) re[x * vec_lanes + k] = im[x * vec_lanes + k] = 0.0;
  }
  if (!any) {
    std::fill(d, d + vec_lanes * n, 0.0);
    std::fill(e, e + vec_lanes * n, 0.0);
    return -1;
  }
  double* dk[vec_lanes];
  double* ek[vec_lanes];
  for (int k = 0; k < vec_lanes; ++k) {
    dk[k] = d + k * n;
    ek[k] = e + k * n;
  }
  reduce_side_by_side(N, re, im, dk, ek, w.data());
  return -1;
}

// The trace norms of matrices first .. first + used - 1 (used <= ql_width), one group of the
// iteration: 0, or the failing matrix's index + 1 as trace_norms reports it. Side by side,
// each four of the group are reduced together where they lie; else one by one.
int group_norms(int N, int first, int used, double* re, double* im, double* norms, int top,
                bool by_bisection, bool side_by_side, bool entropy = false) {
  const std::size_t n = static_cast<std::size_t>(N), size = n * n;
  // Scratch of every group a thread takes, kept between calls: each element is written before
  // it is read.
  thread_local AlignedDoubles diag, off;
  diag.resize(ql_width * n);
  off.resize(ql_width * n);
  int exponent[ql_width] = {};
  double* group_re = re + static_cast<std::size_t>(first) * size;
  double* group_im = im + static_cast<std::size_t>(first) * size;
  for (int k = 0; k < used; k += side_by_side ? vec_lanes : 1) {
    const int bad = side_by_side ? reduce_group(N, std::min(vec_lanes, used - k),
                                                group_re + k * size, group_im + k * size,
                                                diag.data() + k * n, off.data() + k * n,
                                                exponent + k)
                    : reduce_to_tridiagonal(N, group_re + k * size, group_im + k * size,
                                            diag.data() + k * n, off.data() + k * n, exponent + k)
                        ? -1
                        : 0;
    if (bad >= 0) return first + k + bad + 1;
  }
  return group_sums(N, first, used, diag.data(), off.data(), exponent, norms, top, by_bisection,
                    entropy);
}

// Below this order the groups of a block of times take a few microseconds each, less than
// waking the threads.
constexpr int threaded_norms_min_order = 12;

// Matrices per group: as many as the iteration takes at once, fewer (in fours) where that
// would leave threads without a group (a block of times holds 64).
int group_size(int count, int threads) {
  if (threads <= 1) return ql_width;
  const int share = (count + threads - 1) / threads;
  return std::min(ql_width, std::max(vec_lanes, (share + vec_lanes - 1) / vec_lanes * vec_lanes));
}

// group(first, used) for the groups of `count` matrices. The groups are independent: with
// OpenMP each is taken whole by one thread, and a matrix takes the same steps in a group of
// any size, so every norm is the same bit for bit at any number of threads. The first failing
// group is reported, as the serial loop would, with the matrix it names.
template <class Group>
int over_groups(int N, int count, double* norms, Group group) {
  if (N <= 0) {
    std::fill(norms, norms + std::max(0, count), 0.0);
    return 0;
  }
#ifdef QUENCH_OPENMP
  const bool threaded = N >= threaded_norms_min_order;
  const int size = group_size(count, threaded ? region_threads() : 1);
#else
  const int size = group_size(count, 1);
#endif
  const int groups = (std::max(0, count) + size - 1) / size;
  std::vector<int> status(static_cast<std::size_t>(groups), 0);
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(dynamic) num_threads(region_threads()) \
    if (threaded && groups > 1)
#endif
  for (int g = 0; g < groups; ++g) {
    const int first = g * size;
    status[g] = group(first, std::min(size, count - first));
  }
  for (int code : status)
    if (code != 0) return code;
  return 0;
}

int batch_norms(int N, int count, double* re, double* im, double* norms, int positive_at_most,
                bool side_by_side, bool entropy = false) {
  const int top = std::max(0, positive_at_most);
  const bool by_bisection = wants_bisection(N, top, entropy);
  return over_groups(N, count, norms, [&](int first, int used) {
    return group_norms(N, first, used, re, im, norms, top, by_bisection, side_by_side, entropy);
  });
}

}  // namespace

bool side_by_side_order(int N) { return N <= side_by_side_max_order; }

namespace {

// Matrices one after the other are laid side by side first where that is the faster route.
int one_after_the_other(int N, int count, double* re, double* im, double* out,
                        int positive_at_most, bool entropy) {
  if (N <= 0 || count <= 0 || !side_by_side_order(N))
    return batch_norms(N, count, re, im, out, positive_at_most, false, entropy);
  const std::size_t size = static_cast<std::size_t>(N) * N;
  const std::size_t groups = (static_cast<std::size_t>(count) + vec_lanes - 1) / vec_lanes;
  AlignedDoubles side_re(groups * vec_lanes * size, 0.0), side_im(side_re.size(), 0.0);
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
    for (std::size_t x = 0; x < size; ++x) {
      const std::size_t at = ((k / vec_lanes) * size + x) * vec_lanes + k % vec_lanes;
      side_re[at] = re[k * size + x];
      side_im[at] = im[k * size + x];
    }
  return batch_norms(N, count, side_re.data(), side_im.data(), out, positive_at_most, true,
                     entropy);
}

}  // namespace

bool reduce_to_tridiagonal(int N, double* re, double* im, double* d, double* e, int* exponent) {
  const std::size_t n = static_cast<std::size_t>(N);
  thread_local AlignedDoubles w;  // scratch kept between calls, written before it is read
  w.resize(4 * n);
  bool zero = true;
  *exponent = 0;
  if (!normalise(n, re, im, exponent, &zero)) return false;
  if (zero) {
    std::fill(d, d + n, 0.0);
    std::fill(e, e + n, 0.0);
    return true;
  }
#ifdef QUENCH_WIDE_VECTORS
  if (wide_vectors()) {
    reduce_one_wide(N, re, im, d, e, w.data());
    return true;
  }
#endif
  reduce_one(N, re, im, d, e, w.data());
  return true;
}


int reduce_to_tridiagonal_side_by_side(int N, int used, double* re, double* im, double* d,
                                       double* e, int* exponent) {
  return reduce_group(N, used, re, im, d, e, exponent) + 1;
}

int tridiagonal_group() { return ql_width; }

int tridiagonal_trace_norms(int N, int count, double* d, double* e, const int* exponent,
                            double* norms, int positive_at_most) {
  const std::size_t n = static_cast<std::size_t>(std::max(0, N));
  const int top = std::max(0, positive_at_most);
  const bool by_bisection = wants_bisection(N, top, false);
  return over_groups(N, count, norms, [&](int first, int used) {
    return group_sums(N, first, used, d + first * n, e + first * n, exponent + first, norms, top,
                      by_bisection, false);
  });
}

int trace_norms(int N, int count, double* re, double* im, double* norms, int positive_at_most) {
  return one_after_the_other(N, count, re, im, norms, positive_at_most, false);
}

int entropy_sums(int N, int count, double* re, double* im, double* sums) {
  return one_after_the_other(N, count, re, im, sums, 0, true);
}

}  // namespace fast
