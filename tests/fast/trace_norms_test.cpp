#include "fast/trace_norms.hpp"
#include "tensor/tensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

// fast::trace_norms against the sum of the absolute eigenvalues from LAPACK's zheev (through
// mysheev, checked in its own suite) and against closed forms.

namespace {

typedef std::complex<double> cplx;

// `count` Hermitian matrices of order n, whole and split as fast::trace_norms takes them.
struct Batch {
  int n = 0;
  int count = 0;
  std::vector<double> re, im;

  Batch(int order, int matrices) : n(order), count(matrices), re(size() * matrices, 0.0), im(re) {}
  std::size_t size() const { return static_cast<std::size_t>(n) * n; }
  void set(int k, int i, int j, cplx z) {
    re[k * size() + i + j * n] = z.real();
    im[k * size() + i + j * n] = z.imag();
    re[k * size() + j + i * n] = z.real();
    im[k * size() + j + i * n] = -z.imag();
  }
  cplx at(int k, int i, int j) const {
    return cplx(re[k * size() + i + j * n], im[k * size() + i + j * n]);
  }
  std::vector<double> norms() {
    std::vector<double> out(count, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(fast::trace_norms(n, count, re.data(), im.data(), out.data()), 0);
    return out;
  }
};

// Entries of very different sizes, as in the difference of two nearby reduced matrices:
// each entry is a Gaussian times 10^(-6 |Gaussian|), the diagonal shifted to trace zero.
Batch random_batch(int n, int count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  Batch b(n, count);
  for (int k = 0; k < count; ++k) {
    double trace = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        const double scale = std::pow(10.0, -6.0 * std::abs(normal(rng)));
        const cplx z(normal(rng) * scale, i == j ? 0.0 : normal(rng) * scale);
        b.set(k, i, j, z);
        if (i == j) trace += z.real();
      }
    for (int i = 0; i < n; ++i) b.set(k, i, i, b.at(k, i, i) - trace / n);
  }
  return b;
}

struct Spectrum {
  double sum_abs = 0.0;
  double largest_abs = 0.0;
};

Spectrum zheev_spectrum(const Batch& b, int k) {
  std::vector<cplx> a(b.size());
  for (int j = 0; j < b.n; ++j)
    for (int i = 0; i < b.n; ++i) a[i + j * b.n] = b.at(k, i, j);
  std::vector<double> w(b.n);
  int info = 0;
  mysheev<cplx>('N', 'U', b.n, a.data(), b.n, w.data(), &info);
  EXPECT_EQ(info, 0);
  Spectrum s;
  for (double x : w) {
    s.sum_abs += std::abs(x);
    s.largest_abs = std::max(s.largest_abs, std::abs(x));
  }
  return s;
}

struct Shape {
  int order;
  int count;
};

class TraceNorms : public testing::TestWithParam<Shape> {};

// Orders from 1 to past the sizes a sweep meets; counts on both sides of the groups of four
// that are reduced together and of the 32 that are iterated together.
TEST_P(TraceNorms, MatchTheEigenvaluesOfZheev) {
  const Shape shape = GetParam();
  Batch b = random_batch(shape.order, shape.count, 7u + shape.order * 31u + shape.count);
  const Batch original = b;
  const std::vector<double> norms = b.norms();
  for (int k = 0; k < shape.count; ++k) {
    const Spectrum s = zheev_spectrum(original, k);
    EXPECT_NEAR(norms[k], s.sum_abs, 1e-13 * shape.order * s.largest_abs) << "matrix " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TraceNorms,
                         testing::Values(Shape{1, 3}, Shape{2, 5}, Shape{3, 4}, Shape{7, 9},
                                         Shape{16, 6}, Shape{32, 5}, Shape{45, 2}, Shape{64, 3},
                                         Shape{65, 2}, Shape{80, 5}, Shape{5, 67},
                                         Shape{16, 33}, Shape{32, 35}, Shape{80, 33}));

// Matrices of one group of four that need different reflections at the same step: a generic
// one, one already real and tridiagonal (no reflection at all), one block diagonal (columns
// already reduced in the middle of the reduction, and a zero block), and a zero matrix. Each
// must come out as it would alone.
TEST(TraceNormsClosedForm, MixedGroupMatchesZheev) {
  // Side by side, and one by one past the side-by-side orders, where each matrix skips its
  // reflections alone.
  for (const int n : {12, 90}) {
    Batch b = random_batch(n, 4, 99u + n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        b.set(1, i, j, i == j ? 0.3 * i - 1.0 : (j == i + 1 ? 0.7 - 0.1 * i : 0.0));
        const bool first_block = i < 5 && j < 5, second_block = i >= 7 && j >= 7;
        if (!first_block && !second_block) b.set(2, i, j, 0.0);
        b.set(3, i, j, 0.0);
      }
    const Batch original = b;
    const std::vector<double> norms = b.norms();
    for (int k = 0; k < 4; ++k) {
      const Spectrum s = zheev_spectrum(original, k);
      EXPECT_NEAR(norms[k], s.sum_abs, 1e-13 * n * std::max(s.largest_abs, 1e-300))
          << "order " << n << ", matrix " << k;
    }
    EXPECT_EQ(norms[3], 0.0) << "order " << n;
  }
}

// The tridiagonals iterated together each take their own steps: blocks that split
// where the others do not, converge at other rates or hold nothing. A group of matrices that
// deflate very differently (generic ones, one already diagonal, one in two blocks with a zero
// between them, a multiple of the identity, a zero matrix), in every place of a group and
// past it, must come out as each does alone, to the bit, and agree with zheev.
TEST(TraceNormsClosedForm, EachMatrixOfAnIteratedGroupAsAlone) {
  for (const int n : {12, 90}) {
    const int count = 37;
    Batch b = random_batch(n, count, 5u + n);
    for (int k = 0; k < count; ++k) {
      const int kind = k % 5;
      if (kind == 0) continue;  // generic
      for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
          cplx z = 0.0;
          if (kind == 1 && i == j) z = 0.5 * i - 2.0;                         // diagonal
          if (kind == 2 && (i < n / 2) == (j < n / 2)) z = b.at(k, i, j);    // two blocks
          if (kind == 3 && i == j) z = -1.5;                                 // -1.5 I
          b.set(k, i, j, z);                                                 // kind 4: zero
        }
    }
    const Batch original = b;
    const std::vector<double> norms = b.norms();
    for (int k = 0; k < count; ++k) {
      Batch alone(n, 1);
      std::copy(original.re.begin() + k * original.size(),
                original.re.begin() + (k + 1) * original.size(), alone.re.begin());
      std::copy(original.im.begin() + k * original.size(),
                original.im.begin() + (k + 1) * original.size(), alone.im.begin());
      EXPECT_EQ(norms[k], alone.norms()[0]) << "order " << n << ", matrix " << k;
      const Spectrum s = zheev_spectrum(original, k);
      EXPECT_NEAR(norms[k], s.sum_abs, 1e-13 * n * std::max(s.largest_abs, 1e-300))
          << "order " << n << ", matrix " << k;
    }
  }
}

// The iteration of the tridiagonals, pinned to the sums that the scalar QL iteration it
// replaced gave, bit for bit, and for the well-scaled ones checked against zheev: a generic
// one, one with a zero off-diagonal in the middle of two 64-row words of the iteration's
// masks, and one whose first off-diagonal is zero. The same generic one scaled by 1e-160 (no
// caller hands such a matrix to the iteration, all are scaled to order one first) squares to
// below the smallest double, so that rotations of zero length split it as it is chased; at
// 1e-162 it does not converge, and its index is named.
TEST(TridiagonalTraceNorms, TakeTheStepsOfTheScalarIteration) {
  struct Case {
    const char* name;
    std::vector<double> d, e;
    double sum;
  };
  std::vector<Case> cases(4);
  for (int i = 0; i < 7; ++i) {
    cases[0].d.push_back(std::sin(i + 1.0));
    cases[0].e.push_back(0.5 * std::cos(2.0 * i + 1.0));
    cases[1].d.push_back(1e-160 * cases[0].d.back());
    cases[1].e.push_back(1e-160 * cases[0].e.back());
  }
  for (int i = 0; i < 70; ++i) {
    cases[2].d.push_back(0.1 * i - 2.0 + 0.3 * std::sin(1.0 * i));
    cases[2].e.push_back(i == 35 ? 0.0 : 0.5 + 0.2 * std::cos(1.0 * i));
  }
  cases[3].d = {1.0, -2.0, 0.5};
  cases[3].e = {0.0, 0.75, 0.0};
  cases[0].name = "generic, 7";
  cases[0].sum = 0x1.326a8bada9483p+2;
  cases[1].name = "generic, 7, times 1e-160";
  cases[1].sum = 0x1.acd09eec4ddf4p-530;
  cases[2].name = "70, a zero at 35";
  cases[2].sum = 0x1.293d6f1aff46ap+7;
  cases[3].name = "3, the first off-diagonal zero";
  cases[3].sum = 0x1.f52e50db3a3a2p+1;
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.d.size());
    std::vector<double> d = c.d, e = c.e;
    e.resize(d.size(), 0.0);
    const int exponent = 0;
    double norm = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(fast::tridiagonal_trace_norms(n, 1, d.data(), e.data(), &exponent, &norm), 0) << c.name;
    EXPECT_EQ(norm, c.sum) << c.name;
    if (c.d[0] < 1e-100 && c.d[0] > -1e-100) continue;  // the scaled one is not accurate
    Batch b(n, 1);
    for (int i = 0; i < n; ++i) {
      b.set(0, i, i, c.d[i]);
      if (i + 1 < n) b.set(0, i + 1, i, c.e[i]);
    }
    EXPECT_NEAR(norm, zheev_spectrum(b, 0).sum_abs, 1e-13 * n) << c.name;
  }
  // Among others, as the second of three.
  std::vector<double> d(3 * 7), e(3 * 7);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 7; ++i) {
      d[k * 7 + i] = (k == 1 ? 1e-162 : 1.0) * cases[0].d[i];
      e[k * 7 + i] = (k == 1 ? 1e-162 : 1.0) * cases[0].e[i];
    }
  const int exponents[3] = {0, 0, 0};
  double norms[3];
  EXPECT_EQ(fast::tridiagonal_trace_norms(7, 3, d.data(), e.data(), exponents, norms), 2);
}

// |a><a| - |b><b| for unit vectors has the eigenvalues +-sqrt(1 - |<a|b>|^2) and zeros; the
// nearly equal pair is the start of every sweep, where the norm is small and must stay
// accurate relative to itself.
TEST(TraceNormsClosedForm, DifferenceOfTwoPureStates) {
  const int n = 6;
  std::mt19937_64 rng(99);
  std::normal_distribution<double> normal;
  for (double distance : {1.0, 1e-3, 1e-7}) {
    std::vector<cplx> a(n), b(n);
    double na = 0.0, nb = 0.0;
    for (int i = 0; i < n; ++i) {
      a[i] = cplx(normal(rng), normal(rng));
      b[i] = a[i] + distance * cplx(normal(rng), normal(rng));
    }
    for (int i = 0; i < n; ++i) {
      na += std::norm(a[i]);
      nb += std::norm(b[i]);
    }
    cplx overlap(0.0, 0.0);
    for (int i = 0; i < n; ++i) {
      a[i] /= std::sqrt(na);
      b[i] /= std::sqrt(nb);
      overlap += std::conj(a[i]) * b[i];
    }
    Batch m(n, 1);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) m.set(0, i, j, a[i] * std::conj(a[j]) - b[i] * std::conj(b[j]));
    // 1 - |<a|b>|^2 loses digits for nearby states; |b - <a|b> a|^2 does not.
    double orthogonal = 0.0;
    for (int i = 0; i < n; ++i) orthogonal += std::norm(b[i] - overlap * a[i]);
    const double expected = 2.0 * std::sqrt(orthogonal);
    EXPECT_NEAR(m.norms()[0], expected, 1e-9 * expected) << "distance " << distance;
  }
}

// sigma - rho with sigma of rank r (unit vectors) and rho = B B^H of full rank: at most r
// positive eigenvalues, which the caller may pass on. Orders on both sides of the switch to
// bisection, and a reference orthogonal to rho, where the positive eigenvalue is largest.
TEST(TraceNormsClosedForm, FewPositiveEigenvaluesAgreeWithZheev) {
  struct Case {
    int order, rank;
    bool orthogonal;
  };
  for (const Case c : {Case{7, 1, false}, Case{32, 1, false}, Case{32, 1, true}, Case{64, 2, false}}) {
    std::mt19937_64 rng(5 + c.order + c.rank);
    std::normal_distribution<double> normal;
    const int count = 6;
    Batch b(c.order, count);
    for (int k = 0; k < count; ++k) {
      std::vector<std::vector<cplx>> refs(c.rank, std::vector<cplx>(c.order));
      for (int r = 0; r < c.rank; ++r) refs[r][r] = 1.0;  // orthonormal configurations
      std::vector<cplx> m(static_cast<std::size_t>(c.order) * c.order);
      double total = 0.0;
      for (int col = 0; col < c.order; ++col)
        for (int row = 0; row < c.order; ++row) {
          const bool zero = c.orthogonal && row < c.rank;
          m[row + col * c.order] = zero ? 0.0 : cplx(normal(rng), normal(rng));
          total += std::norm(m[row + col * c.order]);
        }
      for (int j = 0; j < c.order; ++j)
        for (int i = 0; i <= j; ++i) {
          cplx z(0.0, 0.0);
          for (int r = 0; r < c.rank; ++r) z += refs[r][i] * std::conj(refs[r][j]) / double(c.rank);
          for (int col = 0; col < c.order; ++col)
            z -= m[i + col * c.order] * std::conj(m[j + col * c.order]) / total;
          b.set(k, i, j, z);
        }
    }
    const Batch original = b;
    std::vector<double> norms(count);
    ASSERT_EQ(fast::trace_norms(c.order, count, b.re.data(), b.im.data(), norms.data(), c.rank), 0);
    for (int k = 0; k < count; ++k) {
      const Spectrum s = zheev_spectrum(original, k);
      EXPECT_NEAR(norms[k], s.sum_abs, 1e-13 * c.order * s.largest_abs)
          << "order " << c.order << ", rank " << c.rank << ", matrix " << k;
    }
  }
}

// Matrices that take the shortcuts: zero, real diagonal (nothing to reduce), a column whose
// only off-diagonal entry is complex, repeated eigenvalues, and the scales where squares of
// the entries would underflow or overflow.
TEST(TraceNormsClosedForm, SpecialMatrices) {
  Batch b(3, 6);
  // 0: zero.  1: diag(2, -3, 0.5).
  b.set(1, 0, 0, 2.0);
  b.set(1, 1, 1, -3.0);
  b.set(1, 2, 2, 0.5);
  // 2: [[1, i, 0], [-i, 1, 0], [0, 0, -4]]: eigenvalues 0, 2, -4.
  b.set(2, 0, 0, 1.0);
  b.set(2, 1, 1, 1.0);
  b.set(2, 0, 1, cplx(0.0, 1.0));
  b.set(2, 2, 2, -4.0);
  // 3: 3 I - 3 P with P the projector on (1, 1, 1) / sqrt(3): eigenvalues 3, 3, 0.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) b.set(3, i, j, (i == j ? 3.0 : 0.0) - 1.0);
  // 4 and 5: matrix 2 scaled by 1e-200 and by 1e150.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      b.set(4, i, j, 1e-200 * b.at(2, i, j));
      b.set(5, i, j, 1e150 * b.at(2, i, j));
    }
  const std::vector<double> norms = b.norms();
  EXPECT_EQ(norms[0], 0.0);
  EXPECT_NEAR(norms[1], 5.5, 1e-15);
  EXPECT_NEAR(norms[2], 6.0, 1e-14);
  EXPECT_NEAR(norms[3], 6.0, 1e-14);
  EXPECT_NEAR(norms[4], 6e-200, 1e-214);
  EXPECT_NEAR(norms[5], 6e150, 1e136);
}

// Entries some 160 decades below the largest, whose squares underflow: they must neither
// poison the result nor stop the iteration, on both eigenvalue paths (order 30 with a bound
// of one positive eigenvalue takes the bisection).
TEST(TraceNormsClosedForm, EntriesFarBelowTheLargest) {
  struct Entry {
    int i, j;
    cplx z;
  };
  struct Case {
    const char* name;
    int order;
    std::vector<Entry> entries;
    int positive_at_most;
    double expected;
  };
  const cplx tiny_i(0.0, 1e-170);
  const std::vector<Case> cases = {
      {"complex coupling, 2 x 2", 2, {{0, 0, 1.0}, {1, 1, -0.5}, {0, 1, tiny_i}}, 2, 1.5},
      {"complex coupling, bisection", 30, {{0, 0, 1.0}, {1, 1, -0.5}, {0, 1, tiny_i}}, 1, 1.5},
      {"real column", 4,
       {{0, 0, 1.0}, {1, 1, -1.0}, {2, 2, 0.5}, {3, 3, -0.5}, {1, 0, 1e-160}, {2, 0, 1e-160}, {3, 0, 1e-160}},
       4, 3.0},
      {"tiny block beside a large one", 3, {{0, 0, 1.0}, {1, 2, 1e-160}}, 3, 1.0},
  };
  for (const Case& c : cases) {
    Batch b(c.order, 1);
    for (const Entry& e : c.entries) b.set(0, e.i, e.j, e.z);
    std::vector<double> norm(1, std::numeric_limits<double>::quiet_NaN());
    const int failed =
        fast::trace_norms(c.order, 1, b.re.data(), b.im.data(), norm.data(), c.positive_at_most);
    ASSERT_EQ(failed, 0) << c.name;
    EXPECT_NEAR(norm[0], c.expected, 1e-15) << c.name;
  }
}

// In either part, inside the matrix or at its last entry (an order of odd square, so that it
// is the one entry left over when they are scanned in pairs).
TEST(TraceNormsClosedForm, NonFiniteEntryNamesItsMatrix) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    for (bool imaginary : {false, true})
      for (std::size_t at : {std::size_t(7), std::size_t(24)}) {
        Batch b = random_batch(5, 6, 3);
        (imaginary ? b.im : b.re)[2 * b.size() + at] = bad;  // finite entries after it at 7
        std::vector<double> norms(6);
        EXPECT_EQ(fast::trace_norms(5, 6, b.re.data(), b.im.data(), norms.data()), 3)
            << bad << (imaginary ? " imaginary" : " real") << " entry " << at;
      }
  }
}

}  // namespace
