#include "fast/rank_one_norms.hpp"
#include "support/zheev_trace_norm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// fast::rank_one_norms against the sum of the absolute eigenvalues, from LAPACK's zheev (through
// mysheev, checked in its own suite), of s2 u u^H - M M^H written out entry by entry.

namespace {

typedef std::complex<double> cplx;

constexpr int lanes = 4;

struct Group {
  int rows, cols;
  std::vector<cplx> u;
  double s2;
  std::vector<std::vector<cplx>> m;  // lane by lane, column-major rows x cols

  Group(int r, int c, double weight)
      : rows(r), cols(c), u(r), s2(weight), m(lanes, std::vector<cplx>(std::size_t(r) * c)) {}

  // The norms of the lanes whose runs finished; *unfinished receives the lanes handed back.
  std::vector<double> norms(int* unfinished = nullptr) const {
    std::vector<double> ur(rows), ui(rows), mr(m[0].size() * lanes), mi(mr.size());
    for (int i = 0; i < rows; ++i) {
      ur[i] = u[i].real();
      ui[i] = u[i].imag();
    }
    for (int l = 0; l < lanes; ++l)
      for (std::size_t e = 0; e < m[l].size(); ++e) {
        mr[e * lanes + l] = m[l][e].real();
        mi[e * lanes + l] = m[l][e].imag();
      }
    fast::RankOneScratch scratch;
    std::vector<double> out(lanes, std::nan(""));
    const int handed_back = fast::rank_one_norms(rows, cols, ur.data(), ui.data(), s2, mr.data(),
                                                 mi.data(), scratch, out.data());
    if (unfinished)
      *unfinished = handed_back;
    else
      EXPECT_EQ(handed_back, 0);
    return out;
  }

  // The independent route: D entry by entry, then all its eigenvalues.
  double zheev_norm(int l) const {
    std::vector<cplx> d(std::size_t(rows) * rows);
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < rows; ++i) {
        cplx sum = s2 * u[i] * std::conj(u[j]);
        for (int c = 0; c < cols; ++c) sum -= m[l][i + c * rows] * std::conj(m[l][j + c * rows]);
        d[i + j * rows] = sum;
      }
    return testing_support::zheev_trace_norm(d, rows);
  }

  double scale(int l) const {
    double trace = 0.0;
    for (const cplx& z : m[l]) trace += std::norm(z);
    return s2 + trace;
  }
};

std::vector<cplx> random_unit(int n, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::vector<cplx> v(n);
  double norm = 0.0;
  for (cplx& z : v) {
    z = cplx(normal(rng), normal(rng));
    norm += std::norm(z);
  }
  for (cplx& z : v) z /= std::sqrt(norm);
  return v;
}

// Lane 0: a generic reduced matrix of trace one. Lane 1: the reference state's own M (D = 0
// up to the weights) plus a perturbation of size `nearby`, as at the first times of a quench.
// Lane 2: M M^H = p u u^H + an isotropic rest, whose Krylov space from u closes at once, with
// the positive eigenvalue gone when p exceeds s2. Lane 3: M = 0, D = s2 u u^H.
Group random_group(int rows, int cols, double nearby, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.2, 1.0);
  Group g(rows, cols, uniform(rng));
  g.u = random_unit(rows, rng);
  double trace = 0.0;
  for (cplx& z : g.m[0]) {
    z = cplx(normal(rng), normal(rng));
    trace += std::norm(z);
  }
  for (cplx& z : g.m[0]) z /= std::sqrt(trace);
  const std::vector<cplx> partner = random_unit(cols, rng);
  for (int c = 0; c < cols; ++c)
    for (int i = 0; i < rows; ++i)
      g.m[1][i + c * rows] = std::sqrt(g.s2) * g.u[i] * std::conj(partner[c]) +
                             nearby * cplx(normal(rng), normal(rng));
  const double p = uniform(rng);
  for (int i = 0; i < rows; ++i) g.m[2][i] = std::sqrt(p) * g.u[i];
  // The rest: unit columns orthogonal to u and to each other, of equal weight.
  std::vector<std::vector<cplx>> rest;
  for (int c = 1; c < cols && static_cast<int>(rest.size()) + 1 < rows; ++c) {
    std::vector<cplx> v = random_unit(rows, rng);
    for (int pass = 0; pass < 2; ++pass) {
      cplx h(0.0, 0.0);
      for (int i = 0; i < rows; ++i) h += std::conj(g.u[i]) * v[i];
      for (int i = 0; i < rows; ++i) v[i] -= h * g.u[i];
      for (const std::vector<cplx>& q : rest) {
        cplx hq(0.0, 0.0);
        for (int i = 0; i < rows; ++i) hq += std::conj(q[i]) * v[i];
        for (int i = 0; i < rows; ++i) v[i] -= hq * q[i];
      }
    }
    double norm = 0.0;
    for (const cplx& z : v) norm += std::norm(z);
    for (cplx& z : v) z /= std::sqrt(norm);
    rest.push_back(v);
  }
  for (std::size_t c = 0; c < rest.size(); ++c)
    for (int i = 0; i < rows; ++i)
      g.m[2][i + (c + 1) * rows] = std::sqrt((1.0 - p) / rest.size()) * rest[c][i];
  return g;
}

struct Shape {
  int rows, cols;
  double nearby;
};

class RankOneNorms : public testing::TestWithParam<Shape> {};

// From a single row to the blocks of twelve sites, fewer and more columns than rows, and
// states from far apart to nearly equal.
TEST_P(RankOneNorms, MatchZheevOnTheWholeDifference) {
  const Shape shape = GetParam();
  const Group g = random_group(shape.rows, shape.cols, shape.nearby,
                               11u + 7u * shape.rows + 131u * shape.cols);
  const std::vector<double> norms = g.norms();
  for (int l = 0; l < lanes; ++l)
    EXPECT_NEAR(norms[l], g.zheev_norm(l), 1e-14 * std::max(1, shape.rows / 8) * g.scale(l))
        << "lane " << l;
  EXPECT_NEAR(norms[3], g.s2, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RankOneNorms,
                         testing::Values(Shape{1, 1, 0.1}, Shape{1, 5, 0.1}, Shape{2, 1, 0.1},
                                         Shape{3, 3, 1e-3}, Shape{7, 2, 1e-2},
                                         Shape{16, 64, 1e-4}, Shape{32, 32, 1e-3},
                                         Shape{32, 32, 1e-8}, Shape{128, 32, 1e-5},
                                         Shape{64, 16, 0.0}));

// D = (s2 - c) u u^H - W with W positive definite: for c >= s2 no eigenvalue is positive and
// no bound ends the run before the Krylov space is whole, so it is handed back; c just below s2
// leaves a tiny positive one. The other lanes of the group must still come out right.
TEST(RankOneNorms, HandsBackRunsThatCannotStopEarly) {
  const int rows = 32, cols = 48;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal;
  Group g = random_group(rows, cols, 1e-3, 21u);
  for (int l : {1, 2}) {
    const double c = l == 1 ? 1.5 * g.s2 : g.s2 - 1e-8;
    for (int i = 0; i < rows; ++i) g.m[l][i] = std::sqrt(c) * g.u[i];
    for (int k = rows; k < rows * cols; ++k) g.m[l][k] = 0.02 * cplx(normal(rng), normal(rng));
  }
  int unfinished = 0;
  const std::vector<double> norms = g.norms(&unfinished);
  EXPECT_TRUE(unfinished & 2);
  EXPECT_FALSE(unfinished & 1);
  EXPECT_FALSE(unfinished & 8);
  for (int l = 0; l < lanes; ++l) {
    if (unfinished & (1 << l)) continue;
    EXPECT_NEAR(norms[l], g.zheev_norm(l), 1e-14 * 4 * g.scale(l)) << "lane " << l;
  }
}

// Two pure states: |a><a| - |b><b| has the eigenvalues +-sqrt(1 - |<a|b>|^2), which for nearly
// equal states must come out accurate to rounding of the whole, not squared away.
TEST(RankOneNormsClosedForm, DifferenceOfTwoPureStates) {
  const int rows = 24;
  std::mt19937_64 rng(5);
  for (double distance : {1.0, 1e-4, 1e-9}) {
    Group g(rows, 1, 1.0);
    g.u = random_unit(rows, rng);
    std::vector<cplx> other = random_unit(rows, rng);
    for (int i = 0; i < rows; ++i) other[i] = g.u[i] + distance * other[i];
    double norm = 0.0;
    for (const cplx& z : other) norm += std::norm(z);
    cplx overlap(0.0, 0.0);
    for (int i = 0; i < rows; ++i) overlap += std::conj(g.u[i]) * other[i] / std::sqrt(norm);
    for (int l = 0; l < lanes; ++l)
      for (int i = 0; i < rows; ++i) g.m[l][i] = other[i] / std::sqrt(norm);
    double sine2 = 0.0;  // from the part of b outside a, not from 1 - |<a|b>|^2
    for (int i = 0; i < rows; ++i) sine2 += std::norm(other[i] / std::sqrt(norm) - overlap * g.u[i]);
    const double expected = 2.0 * std::sqrt(sine2);
    for (double x : g.norms()) EXPECT_NEAR(x, expected, 4e-15) << "distance " << distance;
  }
}

}  // namespace
