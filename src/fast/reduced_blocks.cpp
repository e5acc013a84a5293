#include "fast/reduced_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#ifdef QUENCH_OPENMP
#include <omp.h>
#endif

#include "fast/threads.hpp"
#include "fast/trace_norms.hpp"
#include "fast/vector_clones.hpp"
#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

namespace {

typedef std::complex<double> cplx;

// The whole of a Hermitian matrix, of which the upper triangle is set, as split parts.
// Entry x goes to re[x * stride], im[x * stride].
void split_hermitian(const std::vector<cplx>& upper, int dim, double* re, double* im,
                     std::size_t stride) {
  const std::size_t ld = static_cast<std::size_t>(dim);
  for (std::size_t j = 0; j < ld; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      const cplx z = upper[i + j * ld];
      re[(i + j * ld) * stride] = z.real();
      im[(i + j * ld) * stride] = i == j ? 0.0 : z.imag();
      re[(j + i * ld) * stride] = z.real();
      im[(j + i * ld) * stride] = i == j ? 0.0 : -z.imag();
    }
}

// The low-rank route works on `lanes` times at once, each number of one time stored beside the
// same number of the others (element e of lane l at e * lanes + l): every operation below acts
// on the four lanes as one vector, and every sum runs down its own lane in the order a single
// time's would.
constexpr int lanes = ReducedBlocks::lanes;
static_assert(lanes == vec_lanes, "a group of times is one vector");

QUENCH_VECTORS_BEGIN

// p = Q^H B (ra x c, leading dimension ldp), then B becomes its part outside the orthonormal
// Q (rows x ra, column-major, the same for every lane): classical Gram-Schmidt, all
// projections of a column first, then one subtraction. B is rows x c, column-major. The
// columns of Q are taken `span` at a time: their sums run side by side, and each element of B
// is read once for all of them.
constexpr int span = 4;

// The projections z_r = q_r^H y on `width` columns of Q from r0, for one column y of B.
template <int width>
QUENCH_INLINE void projections(std::size_t ld, const double* qr, const double* qi, int r0,
                               const double* yr, const double* yi, double* zr, double* zi) {
  Vec sr[width] = {}, si[width] = {};
  for (std::size_t i = 0; i < ld; ++i) {
    const Vec ur = load(yr + i * lanes), ui = load(yi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const double xr = qr[i + (r0 + r) * ld], xi = qi[i + (r0 + r) * ld];
      sr[r] += xr * ur + xi * ui;
      si[r] += xr * ui - xi * ur;
    }
  }
  for (int r = 0; r < width; ++r) {
    store(zr + (r0 + r) * lanes, sr[r]);
    store(zi + (r0 + r) * lanes, si[r]);
  }
}

// y -= sum over `width` columns q_r of Q from r0 of q_r z_r.
template <int width>
QUENCH_INLINE void subtract_projections(std::size_t ld, const double* qr, const double* qi,
                                        int r0, const double* zr, const double* zi, double* yr,
                                        double* yi) {
  Vec fr[width], fi[width];
  for (int r = 0; r < width; ++r) {
    fr[r] = load(zr + (r0 + r) * lanes);
    fi[r] = load(zi + (r0 + r) * lanes);
  }
  for (std::size_t i = 0; i < ld; ++i) {
    Vec ur = load(yr + i * lanes), ui = load(yi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const double xr = qr[i + (r0 + r) * ld], xi = qi[i + (r0 + r) * ld];
      ur -= xr * fr[r] - xi * fi[r];
      ui -= xr * fi[r] + xi * fr[r];
    }
    store(yr + i * lanes, ur);
    store(yi + i * lanes, ui);
  }
}

// The sums of each step are fixed in number (span, and the remainder once), so that they stay
// in registers.
QUENCH_VECTOR_CLONES
void project_out(int rows, int ra, int c, const double* qr, const double* qi, double* br,
                 double* bi, double* pr, double* pi, std::size_t ldp) {
  static_assert(span == 4, "the remainder below is of up to three columns");
  const std::size_t ld = static_cast<std::size_t>(rows);
  const int whole = ra - ra % span;
  for (int j = 0; j < c; ++j) {
    double* yr = br + j * ld * lanes;
    double* yi = bi + j * ld * lanes;
    double* zr = pr + j * ldp * lanes;
    double* zi = pi + j * ldp * lanes;
    for (int r0 = 0; r0 < whole; r0 += span) projections<span>(ld, qr, qi, r0, yr, yi, zr, zi);
    switch (ra - whole) {
      case 1: projections<1>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      case 2: projections<2>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      case 3: projections<3>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      default: break;
    }
    for (int r0 = 0; r0 < whole; r0 += span)
      subtract_projections<span>(ld, qr, qi, r0, zr, zi, yr, yi);
    switch (ra - whole) {
      case 1: subtract_projections<1>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      case 2: subtract_projections<2>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      case 3: subtract_projections<3>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      default: break;
    }
  }
}

#ifdef QUENCH_WIDE_VECTORS
// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which its
// uninitialised-use check reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same eight doubles wide, where the processor has AVX-512: a vector holds two rows of the
// four lanes, each row's number of Q spread over its four. Each lane's sum runs down the even
// rows and the odd rows apart, which are added at the end.

QUENCH_WIDE_TARGET QUENCH_INLINE __m512d row_pair(const double* q) {
  const __m512i spread = _mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0);
  return _mm512_permutexvar_pd(spread, _mm512_zextpd128_pd512(_mm_loadu_pd(q)));
}

QUENCH_WIDE_TARGET QUENCH_INLINE __m512d lanes_twice(const double* p) {
  const __m256d v = _mm256_loadu_pd(p);
  return _mm512_insertf64x4(_mm512_castpd256_pd512(v), v, 1);
}

QUENCH_WIDE_TARGET QUENCH_INLINE __m256d halves_added(__m512d v) {
  return _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
}

template <int width>
QUENCH_WIDE_TARGET QUENCH_INLINE void projections_wide(std::size_t ld, const double* qr,
                                                       const double* qi, int r0,
                                                       const double* yr, const double* yi,
                                                       double* zr, double* zi) {
  __m512d sr[width], si[width];
  for (int r = 0; r < width; ++r) sr[r] = si[r] = _mm512_setzero_pd();
  std::size_t i = 0;
  for (; i + 1 < ld; i += 2) {
    const __m512d ur = _mm512_loadu_pd(yr + i * lanes), ui = _mm512_loadu_pd(yi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const __m512d xr = row_pair(qr + i + (r0 + r) * ld), xi = row_pair(qi + i + (r0 + r) * ld);
      sr[r] = _mm512_fmadd_pd(xr, ur, _mm512_fmadd_pd(xi, ui, sr[r]));
      si[r] = _mm512_fmadd_pd(xr, ui, _mm512_fnmadd_pd(xi, ur, si[r]));
    }
  }
  for (int r = 0; r < width; ++r) {
    __m256d tr = halves_added(sr[r]), ti = halves_added(si[r]);
    if (i < ld) {  // an odd last row
      const __m256d ur = _mm256_loadu_pd(yr + i * lanes), ui = _mm256_loadu_pd(yi + i * lanes);
      const __m256d xr = _mm256_set1_pd(qr[i + (r0 + r) * ld]);
      const __m256d xi = _mm256_set1_pd(qi[i + (r0 + r) * ld]);
      tr = _mm256_fmadd_pd(xr, ur, _mm256_fmadd_pd(xi, ui, tr));
      ti = _mm256_fmadd_pd(xr, ui, _mm256_fnmadd_pd(xi, ur, ti));
    }
    _mm256_storeu_pd(zr + (r0 + r) * lanes, tr);
    _mm256_storeu_pd(zi + (r0 + r) * lanes, ti);
  }
}

template <int width>
QUENCH_WIDE_TARGET QUENCH_INLINE void subtract_projections_wide(std::size_t ld, const double* qr,
                                                                const double* qi, int r0,
                                                                const double* zr,
                                                                const double* zi, double* yr,
                                                                double* yi) {
  __m512d fr[width], fi[width];
  for (int r = 0; r < width; ++r) {
    fr[r] = lanes_twice(zr + (r0 + r) * lanes);
    fi[r] = lanes_twice(zi + (r0 + r) * lanes);
  }
  std::size_t i = 0;
  for (; i + 1 < ld; i += 2) {
    __m512d ur = _mm512_loadu_pd(yr + i * lanes), ui = _mm512_loadu_pd(yi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const __m512d xr = row_pair(qr + i + (r0 + r) * ld), xi = row_pair(qi + i + (r0 + r) * ld);
      ur = _mm512_fnmadd_pd(xr, fr[r], _mm512_fmadd_pd(xi, fi[r], ur));
      ui = _mm512_fnmadd_pd(xr, fi[r], _mm512_fnmadd_pd(xi, fr[r], ui));
    }
    _mm512_storeu_pd(yr + i * lanes, ur);
    _mm512_storeu_pd(yi + i * lanes, ui);
  }
  if (i < ld) {
    __m256d ur = _mm256_loadu_pd(yr + i * lanes), ui = _mm256_loadu_pd(yi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const __m256d xr = _mm256_set1_pd(qr[i + (r0 + r) * ld]);
      const __m256d xi = _mm256_set1_pd(qi[i + (r0 + r) * ld]);
      const __m256d gr = _mm512_castpd512_pd256(fr[r]), gi = _mm512_castpd512_pd256(fi[r]);
      ur = _mm256_fnmadd_pd(xr, gr, _mm256_fmadd_pd(xi, gi, ur));
      ui = _mm256_fnmadd_pd(xr, gi, _mm256_fnmadd_pd(xi, gr, ui));
    }
    _mm256_storeu_pd(yr + i * lanes, ur);
    _mm256_storeu_pd(yi + i * lanes, ui);
  }
}

QUENCH_WIDE_TARGET
void project_out_wide(int rows, int ra, int c, const double* qr, const double* qi, double* br,
                      double* bi, double* pr, double* pi, std::size_t ldp) {
  const std::size_t ld = static_cast<std::size_t>(rows);
  const int whole = ra - ra % span;
  for (int j = 0; j < c; ++j) {
    double* yr = br + j * ld * lanes;
    double* yi = bi + j * ld * lanes;
    double* zr = pr + j * ldp * lanes;
    double* zi = pi + j * ldp * lanes;
    for (int r0 = 0; r0 < whole; r0 += span) projections_wide<span>(ld, qr, qi, r0, yr, yi, zr, zi);
    switch (ra - whole) {
      case 1: projections_wide<1>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      case 2: projections_wide<2>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      case 3: projections_wide<3>(ld, qr, qi, whole, yr, yi, zr, zi); break;
      default: break;
    }
    for (int r0 = 0; r0 < whole; r0 += span)
      subtract_projections_wide<span>(ld, qr, qi, r0, zr, zi, yr, yi);
    switch (ra - whole) {
      case 1: subtract_projections_wide<1>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      case 2: subtract_projections_wide<2>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      case 3: subtract_projections_wide<3>(ld, qr, qi, whole, zr, zi, yr, yi); break;
      default: break;
    }
  }
}
#pragma GCC diagnostic pop
#endif

// Columns c0 .. c0 + width - 1 of the QR below reflected by step j's H = I - tau v v^H (v
// in column j from row j), and their row j written to R. The columns' sums run side by side,
// each in the order of its own rows, and v is read once for all of them.
template <int width>
QUENCH_INLINE void reflect_columns(std::size_t ld, int j, int c0, double* ar, double* ai,
                                   const Vec& tr, const Vec& ti, double* rr, double* ri,
                                   std::size_t ldr) {
  const double* xr = ar + (j * ld + j) * lanes;
  const double* xi = ai + (j * ld + j) * lanes;
  const std::size_t len = ld - static_cast<std::size_t>(j);
  double* yr[width];
  double* yi[width];
  for (int r = 0; r < width; ++r) {
    yr[r] = ar + ((c0 + r) * ld + j) * lanes;
    yi[r] = ai + ((c0 + r) * ld + j) * lanes;
  }
  Vec wr[width] = {}, wi[width] = {};
  for (std::size_t i = 0; i < len; ++i) {
    const Vec vr = load(xr + i * lanes), vi = load(xi + i * lanes);
    for (int r = 0; r < width; ++r) {
      const Vec ur = load(yr[r] + i * lanes), ui = load(yi[r] + i * lanes);
      wr[r] += vr * ur + vi * ui;
      wi[r] += vr * ui - vi * ur;
    }
  }
  Vec fr[width], fi[width];
  for (int r = 0; r < width; ++r) {
    fr[r] = tr * wr[r] + ti * wi[r];
    fi[r] = tr * wi[r] - ti * wr[r];
  }
  for (std::size_t i = 0; i < len; ++i) {
    const Vec vr = load(xr + i * lanes), vi = load(xi + i * lanes);
    for (int r = 0; r < width; ++r) {
      store(yr[r] + i * lanes, load(yr[r] + i * lanes) - (vr * fr[r] - vi * fi[r]));
      store(yi[r] + i * lanes, load(yi[r] + i * lanes) - (vr * fi[r] + vi * fr[r]));
    }
  }
  for (int r = 0; r < width; ++r) {
    store(rr + (j + (c0 + r) * ldr) * lanes, load(yr[r]));
    store(ri + (j + (c0 + r) * ldr) * lanes, load(yi[r]));
  }
}

// The R of a Householder QR of the rows x cols matrix a (column-major; destroyed), rows > cols,
// into the upper triangle of r (column-major, leading dimension ldr). Each reflection
// I - tau v v^H maps its column (alpha, x) to (beta, 0) with real beta, as LAPACK's zlarfg
// does; R differs from another QR's by a unitary diagonal at most, which leaves R J R^H's
// eigenvalues as they are. A column already zero below its diagonal and real on it is left
// as it is (tau = 0); so is one whose squares all underflow (entries below 1e-154 of one,
// where the states' amplitudes are at most one: nothing a trace norm could see).
QUENCH_VECTOR_CLONES
void householder_r(int rows, int cols, double* ar, double* ai, double* rr, double* ri,
                   std::size_t ldr) {
  const std::size_t ld = static_cast<std::size_t>(rows);
  for (int j = 0; j < cols; ++j) {
    double* xr = ar + (j * ld + j) * lanes;
    double* xi = ai + (j * ld + j) * lanes;
    const std::size_t len = ld - static_cast<std::size_t>(j);
    Vec rest_v = {};
    for (std::size_t i = 1; i < len; ++i) {
      const Vec ur = load(xr + i * lanes), ui = load(xi + i * lanes);
      rest_v += ur * ur + ui * ui;
    }
    double rest[lanes], taur[lanes], taui[lanes], sr[lanes], si[lanes];
    store(rest, rest_v);
    for (int l = 0; l < lanes; ++l) {
      const double alr = xr[l], ali = xi[l];
      const double length2 = alr * alr + ali * ali + rest[l];
      const bool keep = (rest[l] == 0.0 && ali == 0.0) || length2 == 0.0;
      const double beta = keep ? 1.0 : -std::copysign(std::sqrt(length2), alr);
      const double dr = alr - beta, di = ali, den = keep ? 1.0 : dr * dr + di * di;
      taur[l] = keep ? 0.0 : (beta - alr) / beta;
      taui[l] = keep ? 0.0 : -ali / beta;
      sr[l] = keep ? 0.0 : dr / den;
      si[l] = keep ? 0.0 : -di / den;
      rr[(j + j * ldr) * lanes + l] = keep ? alr : beta;
      ri[(j + j * ldr) * lanes + l] = keep ? ali : 0.0;
      xr[l] = 1.0;
      xi[l] = 0.0;
    }
    const Vec scale_r = load(sr), scale_i = load(si), tr = load(taur), ti = load(taui);
    for (std::size_t i = 1; i < len; ++i) {
      const Vec ur = load(xr + i * lanes), ui = load(xi + i * lanes);
      store(xr + i * lanes, ur * scale_r - ui * scale_i);
      store(xi + i * lanes, ur * scale_i + ui * scale_r);
    }
    // Columns c > j become H^H a_c = a_c - conj(tau) v (v^H a_c), up to four at a time.
    int c = j + 1;
    for (; c + span <= cols; c += span) reflect_columns<span>(ld, j, c, ar, ai, tr, ti, rr, ri, ldr);
    switch (cols - c) {
      case 1: reflect_columns<1>(ld, j, c, ar, ai, tr, ti, rr, ri, ldr); break;
      case 2: reflect_columns<2>(ld, j, c, ar, ai, tr, ti, rr, ri, ldr); break;
      case 3: reflect_columns<3>(ld, j, c, ar, ai, tr, ti, rr, ri, ldr); break;
      default: break;
    }
  }
}

// out = R J R^H, lower triangle (k x k; the trace norms read no more), for the upper
// triangular R (leading dimension k) and J = diag(1 for the first `positive` columns, -1 after).
QUENCH_VECTOR_CLONES
void signed_gram(int k, int positive, const double* rr, const double* ri, double* out_re,
                 double* out_im) {
  const std::size_t ld = static_cast<std::size_t>(k);
  for (std::size_t c = 0; c < ld; ++c)
    for (std::size_t i = c; i < ld; ++i) {
      store(out_re + (i + c * ld) * lanes, Vec{});
      store(out_im + (i + c * ld) * lanes, Vec{});
    }
  for (int j = 0; j < k; ++j) {
    const double* cr = rr + j * ld * lanes;
    const double* ci = ri + j * ld * lanes;
    const double sign = j < positive ? 1.0 : -1.0;
    for (int c = 0; c <= j; ++c) {  // column c gains sign R[:, j] conj(R[c, j]), rows c .. j
      const Vec fr = sign * load(cr + c * lanes), fi = -sign * load(ci + c * lanes);
      double* yr = out_re + c * ld * lanes;
      double* yi = out_im + c * ld * lanes;
      for (int i = c; i <= j; ++i) {
        const Vec ur = load(cr + i * lanes), ui = load(ci + i * lanes);
        store(yr + i * lanes, load(yr + i * lanes) + (ur * fr - ui * fi));
        store(yi + i * lanes, load(yi + i * lanes) + (ur * fi + ui * fr));
      }
    }
  }
}

// Entries (column, i0 + r), r < rows, of the lower triangle of rho_ref - M M^H from the sums
// q of M_ic conj(M_jc).
QUENCH_INLINE void put_differences(std::size_t ld, std::size_t i0, std::size_t column, int rows,
                                   const Vec* qr, const Vec* qi, const double* ref_re,
                                   const double* ref_im, double* out_re, double* out_im) {
  for (int r = 0; r < rows; ++r) {
    const std::size_t i = i0 + r, upper = i + column * ld, lower = column + i * ld;
    const Vec dr = ref_re[upper] - qr[r];
    const Vec di = i == column ? Vec{} : ref_im[upper] - qi[r];
    store(out_re + lower * lanes, dr);
    store(out_im + lower * lanes, -di);
  }
}

// The entries (j, i) of the lower triangle of rho_ref - M M^H for `width` rows i from i0 and,
// with `pair`, the entries (j + 1, i) as well, where column j leaves out the row j + 1 when
// the rows reach it (last). Each entry's sum S_ij = sum over c of M_ic conj(M_jc) runs over
// the columns of M in column order; the rows and the two columns are summed side by side, so
// each element of M read serves all of them. The sums are fixed in number here, so that they
// stay in registers.
template <int width, bool pair, bool last>
QUENCH_INLINE void difference_rows(int cols, std::size_t ld, const double* mr, const double* mi,
                                   std::size_t i0, std::size_t j, const double* ref_re,
                                   const double* ref_im, double* out_re, double* out_im) {
  constexpr int first_rows = last ? width - 1 : width;  // the rows column j takes
  Vec sr[width] = {}, si[width] = {}, tr[width] = {}, ti[width] = {};
  for (int c = 0; c < cols; ++c) {
    const double* xr = mr + c * ld * lanes;
    const double* xi = mi + c * ld * lanes;
    const Vec yr = load(xr + j * lanes), yi = load(xi + j * lanes);
    const Vec zr = pair ? load(xr + (j + 1) * lanes) : Vec{};
    const Vec zi = pair ? load(xi + (j + 1) * lanes) : Vec{};
    for (int r = 0; r < width; ++r) {  // M_ic conj(M_jc)
      const Vec ur = load(xr + (i0 + r) * lanes), ui = load(xi + (i0 + r) * lanes);
      if (r < first_rows) {
        sr[r] += ur * yr + ui * yi;
        si[r] += ui * yr - ur * yi;
      }
      if (pair) {
        tr[r] += ur * zr + ui * zi;
        ti[r] += ui * zr - ur * zi;
      }
    }
  }
  put_differences(ld, i0, j, first_rows, sr, si, ref_re, ref_im, out_re, out_im);
  if (pair) put_differences(ld, i0, j + 1, width, tr, ti, ref_re, ref_im, out_re, out_im);
}

#ifdef QUENCH_WIDE_VECTORS
// difference_rows eight doubles wide: two rows of the four lanes to a vector, so that each
// entry's sum stays in its own lanes and runs over the columns of M in the same order.
template <int width, bool pair, bool last>
QUENCH_INLINE void difference_rows_wide(int cols, std::size_t ld, const double* mr,
                                        const double* mi, std::size_t i0, std::size_t j,
                                        const double* ref_re, const double* ref_im,
                                        double* out_re, double* out_im) {
  constexpr int pairs = width / 2;
  constexpr bool odd = width % 2 != 0;
  WideVec sr[pairs + 1] = {}, si[pairs + 1] = {}, tr[pairs + 1] = {}, ti[pairs + 1] = {};
  Vec sr_odd = {}, si_odd = {}, tr_odd = {}, ti_odd = {};
  for (int c = 0; c < cols; ++c) {
    const double* xr = mr + c * ld * lanes;
    const double* xi = mi + c * ld * lanes;
    const Vec yr = load(xr + j * lanes), yi = load(xi + j * lanes);
    const Vec zr = pair ? load(xr + (j + 1) * lanes) : Vec{};
    const Vec zi = pair ? load(xi + (j + 1) * lanes) : Vec{};
    const WideVec yr2 = {yr[0], yr[1], yr[2], yr[3], yr[0], yr[1], yr[2], yr[3]};
    const WideVec yi2 = {yi[0], yi[1], yi[2], yi[3], yi[0], yi[1], yi[2], yi[3]};
    const WideVec zr2 = {zr[0], zr[1], zr[2], zr[3], zr[0], zr[1], zr[2], zr[3]};
    const WideVec zi2 = {zi[0], zi[1], zi[2], zi[3], zi[0], zi[1], zi[2], zi[3]};
    for (int q = 0; q < pairs; ++q) {  // M_ic conj(M_jc), rows i0 + 2q and i0 + 2q + 1
      const WideVec ur = load_wide(xr + (i0 + 2 * q) * lanes);
      const WideVec ui = load_wide(xi + (i0 + 2 * q) * lanes);
      sr[q] += ur * yr2 + ui * yi2;
      si[q] += ui * yr2 - ur * yi2;
      if (pair) {
        tr[q] += ur * zr2 + ui * zi2;
        ti[q] += ui * zr2 - ur * zi2;
      }
    }
    if (odd) {
      const Vec ur = load(xr + (i0 + width - 1) * lanes), ui = load(xi + (i0 + width - 1) * lanes);
      sr_odd += ur * yr + ui * yi;
      si_odd += ui * yr - ur * yi;
      if (pair) {
        tr_odd += ur * zr + ui * zi;
        ti_odd += ui * zr - ur * zi;
      }
    }
  }
  Vec qr[width], qi[width], pr[width], pi[width];
  for (int q = 0; q < pairs; ++q)
    for (int l = 0; l < lanes; ++l) {
      qr[2 * q][l] = sr[q][l];
      qr[2 * q + 1][l] = sr[q][l + lanes];
      qi[2 * q][l] = si[q][l];
      qi[2 * q + 1][l] = si[q][l + lanes];
      pr[2 * q][l] = tr[q][l];
      pr[2 * q + 1][l] = tr[q][l + lanes];
      pi[2 * q][l] = ti[q][l];
      pi[2 * q + 1][l] = ti[q][l + lanes];
    }
  if (odd) {
    qr[width - 1] = sr_odd;
    qi[width - 1] = si_odd;
    pr[width - 1] = tr_odd;
    pi[width - 1] = ti_odd;
  }
  put_differences(ld, i0, j, last ? width - 1 : width, qr, qi, ref_re, ref_im, out_re, out_im);
  if (pair) put_differences(ld, i0, j + 1, width, pr, pi, ref_re, ref_im, out_re, out_im);
}
#endif

// difference_rows or, with `wide`, difference_rows_wide, at a fixed width of 1 to 4 rows.
template <int width, bool wide, bool pair, bool last>
QUENCH_INLINE void difference_rows_at(int cols, std::size_t ld, const double* mr,
                                      const double* mi, std::size_t i0, std::size_t j,
                                      const double* ref_re, const double* ref_im,
                                      double* out_re, double* out_im) {
#ifdef QUENCH_WIDE_VECTORS
  if constexpr (wide) {
    difference_rows_wide<width, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im, out_re,
                                            out_im);
    return;
  }
#endif
  difference_rows<width, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im, out_re, out_im);
}

template <bool wide, bool pair, bool last>
QUENCH_INLINE void difference_rows_of(int width, int cols, std::size_t ld, const double* mr,
                                      const double* mi, std::size_t i0, std::size_t j,
                                      const double* ref_re, const double* ref_im,
                                      double* out_re, double* out_im) {
  switch (width) {
    case 1:
      return difference_rows_at<1, wide, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                                     out_re, out_im);
    case 2:
      return difference_rows_at<2, wide, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                                     out_re, out_im);
    case 3:
      return difference_rows_at<3, wide, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                                     out_re, out_im);
    default:
      return difference_rows_at<4, wide, pair, last>(cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                                     out_re, out_im);
  }
}

// out = rho_ref - M M^H, lower triangle (rows x rows, column-major; the trace norms read no
// more), for the `lanes` times of M side by side (rows x cols, column-major), rho_ref whole as
// split parts, the same for every time. The entries are taken `span` rows by two columns at
// a time.
template <bool wide>
QUENCH_INLINE void reference_minus_gram_as(int rows, int cols, const double* mr, const double* mi,
                                           const double* ref_re, const double* ref_im,
                                           double* out_re, double* out_im) {
  static_assert(span == 4, "difference_rows takes up to four rows");
  const std::size_t ld = static_cast<std::size_t>(rows);
  for (std::size_t j = 0; j < ld; j += 2) {
    const bool pair = j + 1 < ld;
    const std::size_t end = pair ? j + 2 : j + 1;  // the rows of the last column here
    for (std::size_t i0 = 0; i0 < end; i0 += span) {
      const int width = static_cast<int>(std::min<std::size_t>(span, end - i0));
      const bool last = pair && i0 + width == end;  // the block holds the row j + 1
      if (!pair)
        difference_rows_of<wide, false, false>(width, cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                               out_re, out_im);
      else if (last)
        difference_rows_of<wide, true, true>(width, cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                             out_re, out_im);
      else
        difference_rows_of<wide, true, false>(width, cols, ld, mr, mi, i0, j, ref_re, ref_im,
                                              out_re, out_im);
    }
  }
}

QUENCH_VECTOR_CLONES
void reference_minus_gram(int rows, int cols, const double* mr, const double* mi,
                          const double* ref_re, const double* ref_im, double* out_re,
                          double* out_im) {
  reference_minus_gram_as<false>(rows, cols, mr, mi, ref_re, ref_im, out_re, out_im);
}

#ifdef QUENCH_WIDE_VECTORS
QUENCH_WIDE_TARGET
void reference_minus_gram_wide(int rows, int cols, const double* mr, const double* mi,
                               const double* ref_re, const double* ref_im, double* out_re,
                               double* out_im) {
  reference_minus_gram_as<true>(rows, cols, mr, mi, ref_re, ref_im, out_re, out_im);
}
#endif

QUENCH_VECTORS_END

// Below this many elements of M a time takes a few microseconds, less than handing the
// times to the threads.
constexpr long threaded_times_min_elements = 256;

// Times per task where the differences are laid side by side: as many as the trace norms
// iterate at once, unless that would leave threads without a task in a block of times.
int side_by_side_times_per_task(int count, int threads) {
  const int most = tridiagonal_group();
  return threads > 1 && count < most * threads ? ReducedBlocks::lanes : most;
}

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
  norms.resize(static_cast<std::size_t>(count));
  for (Block& b : blocks) {
    if (b.pure_reference)
      pure_reference_norms(b, chain, count);
    else
      difference_norms(b, chain, count);
    for (int t = 0; t < count; ++t) pe[t] += norms[t];
  }
  for (int t = 0; t < count; ++t) pe[t] = error_probability(pe[t]);
}

// Each task is worked out whole by one thread, with the single-threaded BLAS and its own
// scratch, so its numbers are the same bit for bit whichever thread takes it. An exception must
// not leave a parallel region: the earliest task's is kept and thrown after it, as the serial
// loop would have thrown it.
template <class Work>
void ReducedBlocks::each_task(const Block& b, int tasks, Work work) {
  const int threads = region_threads();
  scratch.resize(static_cast<std::size_t>(threads));
  std::vector<std::exception_ptr> failure(static_cast<std::size_t>(tasks));
#ifdef QUENCH_OPENMP
  const bool parallel =
      tasks > 1 && static_cast<long>(b.rows) * b.cols >= threaded_times_min_elements;
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (parallel)
#else
  (void)b;
#endif
  for (int task = 0; task < tasks; ++task) {
    try {
      work(task, scratch[static_cast<std::size_t>(this_thread())]);
    } catch (...) {
      failure[static_cast<std::size_t>(task)] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : failure)
    if (e) std::rethrow_exception(e);
}

// Where the differences are laid side by side, a task is a few groups of `lanes` times: each
// group's differences are formed in the thread's scratch and reduced to tridiagonal form there
// while they are still in the caches, so that no batch of every time's matrix is ever held,
// and the task's tridiagonals are then iterated together. Larger ones are reduced to
// tridiagonal form where they are made, each by itself (one time per task, or the group of the
// low-rank route), and the tridiagonals of every time iterated together after.
void ReducedBlocks::difference_norms(const Block& b, const std::vector<Amplitudes>& chain,
                                     int count) {
  const int dim = b.low_rank ? b.ref_rank + b.cols : b.rows;
  const std::size_t size = static_cast<std::size_t>(dim) * dim;
  const bool side_by_side = side_by_side_order(dim);
  const char* const failure =
      "eigenvalues of the reduced density matrix difference did not converge or met a value "
      "that is not finite";
  if (!side_by_side) {
    tri_d.resize(static_cast<std::size_t>(count) * dim);
    tri_e.resize(tri_d.size());
    tri_exponent.resize(static_cast<std::size_t>(count));
  }
  // One matrix of the task's, at group_re + l size, reduced into time t's place.
  const auto reduce = [&](Scratch& s, int l, int t) {
    const std::size_t at = static_cast<std::size_t>(t) * dim;
    if (!reduce_to_tridiagonal(dim, s.group_re.data() + l * size, s.group_im.data() + l * size,
                               tri_d.data() + at, tri_e.data() + at, &tri_exponent[t]))
      throw std::runtime_error(failure);
  };
  // Four times side by side: M gathered, the differences formed into group_re, group_im.
  const auto differences = [&](Scratch& s, int first, int used) {
    gather(b, chain, first, used, s.m_re, s.m_im);
    if (b.low_rank)
      s.low_rank_difference(b, used, side_by_side);
#ifdef QUENCH_WIDE_VECTORS
    else if (wide_vectors())
      reference_minus_gram_wide(b.rows, b.cols, s.m_re.data(), s.m_im.data(),
                                b.ref_rho_re.data(), b.ref_rho_im.data(), s.group_re.data(),
                                s.group_im.data());
#endif
    else
      reference_minus_gram(b.rows, b.cols, s.m_re.data(), s.m_im.data(), b.ref_rho_re.data(),
                           b.ref_rho_im.data(), s.group_re.data(), s.group_im.data());
  };
  const int per_task = side_by_side ? side_by_side_times_per_task(count, region_threads())
                       : b.low_rank ? lanes
                                    : 1;
  each_task(b, (count + per_task - 1) / per_task, [&](int task, Scratch& s) {
    const int first = task * per_task;
    const int used = std::min(per_task, count - first);
    s.group_re.resize(size * (side_by_side ? lanes : per_task));
    s.group_im.resize(s.group_re.size());
    if (!side_by_side) {
      if (b.low_rank) {
        differences(s, first, used);
      } else {
        gather(b, chain, first, s.m);
        s.lower_difference(b);
      }
      for (int l = 0; l < used; ++l) reduce(s, l, first + l);
      return;
    }
    s.group_d.resize(static_cast<std::size_t>(per_task) * dim);
    s.group_e.resize(s.group_d.size());
    s.group_exponent.resize(static_cast<std::size_t>(per_task));
    for (int l = 0; l < used; l += lanes) {
      const int group = std::min(lanes, used - l);
      differences(s, first + l, group);
      if (reduce_to_tridiagonal_side_by_side(dim, group, s.group_re.data(), s.group_im.data(),
                                             s.group_d.data() + l * dim,
                                             s.group_e.data() + l * dim,
                                             s.group_exponent.data() + l) != 0)
        throw std::runtime_error(failure);
    }
    // rho_ref has rank ref_rank, so the difference has at most that many positive
    // eigenvalues (a product state as reference: one).
    if (tridiagonal_trace_norms(dim, used, s.group_d.data(), s.group_e.data(),
                                s.group_exponent.data(), norms.data() + first, b.ref_rank) != 0)
      throw std::runtime_error(failure);
  });
  if (!side_by_side && tridiagonal_trace_norms(dim, count, tri_d.data(), tri_e.data(),
                                               tri_exponent.data(), norms.data(),
                                               b.ref_rank) != 0)
    throw std::runtime_error(failure);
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
  b.ref_basis_re.resize(b.ref_basis.size());
  b.ref_basis_im.resize(b.ref_basis.size());
  for (std::size_t i = 0; i < b.ref_basis.size(); ++i) {
    b.ref_basis_re[i] = b.ref_basis[i].real();
    b.ref_basis_im[i] = b.ref_basis[i].imag();
  }
  // A pure reference takes the Lanczos run (rank_one_norms.hpp) where it measured faster
  // (A B against the routes below): from 16 rows, while the rows are at most four times the
  // columns. A run of a few steps over M costs more than the low-rank route's QR against few
  // columns (0.62 times as fast at 512 x 2, 1.25 times faster at 64 x 16), and more than
  // M M^H and a small reduction on few rows (0.87 at 8 x 512, even at 10 x 136, 1.75 times
  // faster at 32 x 128).
  b.pure_reference = b.ref_rank == 1 && b.rows >= 16 && b.rows <= 4 * b.cols;
  b.low_rank = !b.pure_reference && b.ref_rank + b.cols < b.rows;
  if (!b.low_rank && !b.pure_reference) {
    // From Q R_A, as the low-rank route sees it: the difference then has at most ref_rank
    // positive eigenvalues exactly, which the trace norm relies on.
    std::vector<cplx> ref_rho(static_cast<std::size_t>(b.rows) * b.rows, cplx(0.0, 0.0));
    const int rank = b.ref_rank;
    if (rank > 0) {
      std::vector<cplx> f(static_cast<std::size_t>(b.rows) * rank, cplx(0.0, 0.0));
      mygemm<cplx>('N', 'N', b.rows, rank, rank, b.ref_basis.data(), b.rows, b.ref_r.data(),
                   rank, f.data(), b.rows);
      myherk('U', 'N', b.rows, rank, f.data(), b.rows, ref_rho.data(), b.rows);
    }
    b.ref_rho_re.resize(ref_rho.size());
    b.ref_rho_im.resize(ref_rho.size());
    split_hermitian(ref_rho, b.rows, b.ref_rho_re.data(), b.ref_rho_im.data(), 1);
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

// A group of `lanes` times per task, as the low-rank route takes them.
void ReducedBlocks::pure_reference_norms(const Block& b, const std::vector<Amplitudes>& chain,
                                         int count) {
  norms.resize(static_cast<std::size_t>(count));
  const double s2 = std::norm(b.ref_r[0]);
  each_task(b, (count + lanes - 1) / lanes, [&](int task, Scratch& s) {
    const int first = task * lanes;
    const int used = std::min(lanes, count - first);
    gather(b, chain, first, used, s.m_re, s.m_im);
    double group[lanes];
    const int unfinished =
        rank_one_norms(b.rows, b.cols, b.ref_basis_re.data(), b.ref_basis_im.data(), s2,
                       s.m_re.data(), s.m_im.data(), s.rank_one, group);
    for (int l = 0; l < used; ++l) {
      if (unfinished & (1 << l)) group[l] = s.whole_difference_norm(b, s2, l);
      if (!std::isfinite(group[l]))
        throw std::runtime_error("the reduced density matrix difference met a value that is "
                                 "not finite");
      norms[static_cast<std::size_t>(first + l)] = group[l];
    }
  });
}

// The terms of an element are summed in the order they were described, whatever the number of
// chain sectors; with one sector (a state of definite symmetry) the sector lookup per term is
// left out. put(e, re, im) stores element e.
namespace {

template <typename Put>
void gather_elements(const std::vector<int>& offsets, const std::vector<int>& sources,
                     const std::vector<int>& slots, const std::vector<double>& coefs,
                     const std::vector<Amplitudes>& chain, int t, Put put) {
  const std::size_t elements = offsets.size() - 1;
  const int* offset = offsets.data();
  const int* slot = slots.data();
  const double* coef = coefs.data();
  if (chain.size() == 1) {
    const double* re_t = chain[0].re + t * chain[0].stride;
    const double* im_t = chain[0].im + t * chain[0].stride;
    for (std::size_t e = 0; e < elements; ++e) {
      double re = 0.0, im = 0.0;
      for (int k = offset[e]; k < offset[e + 1]; ++k) {
        re += coef[k] * re_t[slot[k]];
        im += coef[k] * im_t[slot[k]];
      }
      put(e, re, im);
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
  const int* source = sources.data();
  for (std::size_t e = 0; e < elements; ++e) {
    double re = 0.0, im = 0.0;
    for (int k = offset[e]; k < offset[e + 1]; ++k) {
      re += coef[k] * re_t[source[k]][slot[k]];
      im += coef[k] * im_t[source[k]][slot[k]];
    }
    put(e, re, im);
  }
}

// gather_elements for four consecutive times of a state in one chain sector, in one pass over
// the terms: element e of time first + l into to_re[e * 4 + l], to_im[e * 4 + l], each time's
// sum in the same order as alone.
void gather_four(const std::vector<int>& offsets, const std::vector<int>& slots,
                 const std::vector<double>& coefs, const Amplitudes& chain, int first,
                 double* to_re, double* to_im) {
  const std::size_t elements = offsets.size() - 1;
  const std::size_t stride = chain.stride;
  const double* r0 = chain.re + first * stride;
  const double* i0 = chain.im + first * stride;
  const double *r1 = r0 + stride, *r2 = r1 + stride, *r3 = r2 + stride;
  const double *i1 = i0 + stride, *i2 = i1 + stride, *i3 = i2 + stride;
  const int* offset = offsets.data();
  const int* slot = slots.data();
  const double* coef = coefs.data();
  for (std::size_t e = 0; e < elements; ++e) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    for (int k = offset[e]; k < offset[e + 1]; ++k) {
      const std::size_t at = static_cast<std::size_t>(slot[k]);
      const double c = coef[k];
      a0 += c * r0[at];
      a1 += c * r1[at];
      a2 += c * r2[at];
      a3 += c * r3[at];
      b0 += c * i0[at];
      b1 += c * i1[at];
      b2 += c * i2[at];
      b3 += c * i3[at];
    }
    double* re = to_re + e * 4;
    double* im = to_im + e * 4;
    re[0] = a0, re[1] = a1, re[2] = a2, re[3] = a3;
    im[0] = b0, im[1] = b1, im[2] = b2, im[3] = b3;
  }
}

}  // namespace

void ReducedBlocks::gather(const Block& b, const std::vector<Amplitudes>& chain, int t,
                           std::vector<cplx>& out) {
  out.resize(static_cast<std::size_t>(b.rows) * b.cols);
  cplx* to = out.data();
  gather_elements(b.offset, b.source, b.slot, b.coef, chain, t,
                  [to](std::size_t e, double re, double im) { to[e] = cplx(re, im); });
}

void ReducedBlocks::gather(const Block& b, const std::vector<Amplitudes>& chain, int first,
                           int used, AlignedDoubles& re, AlignedDoubles& im) {
  const std::size_t elements = static_cast<std::size_t>(b.rows) * b.cols;
  re.resize(elements * lanes);  // every element of the used lanes is written below
  im.resize(re.size());
  double* to_re = re.data();
  double* to_im = im.data();
  static_assert(lanes == 4, "gather_four fills a group of four times");
  if (chain.size() == 1 && used == lanes) {
    gather_four(b.offset, b.slot, b.coef, chain[0], first, to_re, to_im);
    return;
  }
  for (std::size_t e = 0; e < elements; ++e)
    for (int l = used; l < lanes; ++l) to_re[e * lanes + l] = to_im[e * lanes + l] = 0.0;
  for (int l = 0; l < used; ++l)
    gather_elements(b.offset, b.source, b.slot, b.coef, chain, first + l,
                    [to_re, to_im, l](std::size_t e, double x, double y) {
                      to_re[e * lanes + l] = x;
                      to_im[e * lanes + l] = y;
                    });
}

// |s2 u u^H - M M^H|_1 for lane l of the gathered M, D formed and reduced whole: for the runs
// rank_one_norms hands back.
double ReducedBlocks::Scratch::whole_difference_norm(const Block& b, double s2, int l) {
  const std::size_t rows = static_cast<std::size_t>(b.rows);
  m.resize(rows * b.cols);
  for (std::size_t e = 0; e < m.size(); ++e) m[e] = cplx(m_re[e * lanes + l], m_im[e * lanes + l]);
  rho.resize(rows * rows);
  myherk('U', 'N', b.rows, b.cols, m.data(), b.rows, rho.data(), b.rows);
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t i = 0; i <= j; ++i)
      rho[i + j * rows] = s2 * b.ref_basis[i] * std::conj(b.ref_basis[j]) - rho[i + j * rows];
  rho_re.resize(rows * rows);
  rho_im.resize(rows * rows);
  split_hermitian(rho, b.rows, rho_re.data(), rho_im.data(), 1);
  double norm = 0.0;
  if (trace_norms(b.rows, 1, rho_re.data(), rho_im.data(), &norm, 1) != 0)
    throw std::runtime_error("eigenvalues of the reduced density matrix difference did not "
                             "converge or met a value that is not finite");
  return norm;
}

// rho_ref - M M^H into group_re, group_im, lower triangle only: the reduction reads no more.
void ReducedBlocks::Scratch::lower_difference(const Block& b) {
  const std::size_t rows = static_cast<std::size_t>(b.rows);
  rho.resize(rows * rows);
  myherk('L', 'N', b.rows, b.cols, m.data(), b.rows, rho.data(), b.rows);
  for (std::size_t j = 0; j < rows; ++j) {
    group_re[j + j * rows] = b.ref_rho_re[j + j * rows] - rho[j + j * rows].real();
    group_im[j + j * rows] = 0.0;
    for (std::size_t i = j + 1; i < rows; ++i) {
      group_re[i + j * rows] = b.ref_rho_re[i + j * rows] - rho[i + j * rows].real();
      group_im[i + j * rows] = b.ref_rho_im[i + j * rows] - rho[i + j * rows].imag();
    }
  }
}

// rho = R J R^H, lower triangle (k x k), into group_re and group_im as the trace norms take
// the group: the non-zero eigenvalues of rho_ref - M M^H.
// Done here in plain loops over times side by side: at these sizes (a few dozen rows and
// columns, once per time) calls into BLAS and LAPACK for each time cost more than their
// arithmetic.
void ReducedBlocks::Scratch::low_rank_difference(const Block& b, int used, bool side_by_side) {
  const int ra = b.ref_rank;
  const int c = b.cols;
  const int k = ra + c;
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  // R = [[R_A, p], [0, R_B]], k x k column-major, upper triangle: every entry of it is written
  // below, and nothing reads the rest.
  r_re.resize(kk * lanes);
  r_im.resize(r_re.size());
  for (int j = 0; j < ra; ++j)
    for (int i = 0; i <= j; ++i) {
      const cplx z = b.ref_r[i + static_cast<std::size_t>(j) * ra];
      for (int l = 0; l < lanes; ++l) {
        r_re[(i + static_cast<std::size_t>(j) * k) * lanes + l] = z.real();
        r_im[(i + static_cast<std::size_t>(j) * k) * lanes + l] = z.imag();
      }
    }
  const std::size_t p_at = static_cast<std::size_t>(ra) * k * lanes;
#ifdef QUENCH_WIDE_VECTORS
  if (wide_vectors())
    project_out_wide(b.rows, ra, c, b.ref_basis_re.data(), b.ref_basis_im.data(), m_re.data(),
                     m_im.data(), r_re.data() + p_at, r_im.data() + p_at,
                     static_cast<std::size_t>(k));
  else
#endif
    project_out(b.rows, ra, c, b.ref_basis_re.data(), b.ref_basis_im.data(), m_re.data(),
                m_im.data(), r_re.data() + p_at, r_im.data() + p_at, static_cast<std::size_t>(k));
  const std::size_t rb_at = p_at + static_cast<std::size_t>(ra) * lanes;
  householder_r(b.rows, c, m_re.data(), m_im.data(), r_re.data() + rb_at, r_im.data() + rb_at,
                static_cast<std::size_t>(k));
  if (side_by_side) {  // the group's four places, as they are here
    signed_gram(k, ra, r_re.data(), r_im.data(), group_re.data(), group_im.data());
    return;
  }
  rho_re.resize(kk * lanes);
  rho_im.resize(kk * lanes);
  signed_gram(k, ra, r_re.data(), r_im.data(), rho_re.data(), rho_im.data());
  for (int l = 0; l < used; ++l) {
    double* to_re = group_re.data() + static_cast<std::size_t>(l) * kk;
    double* to_im = group_im.data() + static_cast<std::size_t>(l) * kk;
    for (std::size_t e = 0; e < kk; ++e) {
      to_re[e] = rho_re[e * lanes + l];
      to_im[e] = rho_im[e * lanes + l];
    }
  }
}

}  // namespace fast
