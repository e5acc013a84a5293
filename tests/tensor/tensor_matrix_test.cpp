#include "tensor/tensor_matrix.hpp"

#include <gtest/gtest.h>

#include "matrices.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace tensor_testing;

struct StorageCase {
  int rows, cols;
};

class MatrixStorage : public ::testing::TestWithParam<StorageCase> {};

}  // namespace

// Element (i, j) is flat element i * cols + j: the order LAPACK and BLAS callers rely on.
TEST_P(MatrixStorage, RowByRow) {
  const StorageCase c = GetParam();
  cmatrix m(c.rows, c.cols);
  EXPECT_EQ(m.rows(), c.rows);
  EXPECT_EQ(m.cols(), c.cols);
  EXPECT_EQ(m.shape()[0], c.rows);
  EXPECT_EQ(m.shape()[1], c.cols);
  EXPECT_EQ(m.strides()[0], c.cols);
  EXPECT_EQ(m.strides()[1], 1);
  ASSERT_EQ(m.size(), c.rows * c.cols);
  if (m.size() == 0) {
    EXPECT_EQ(m.get(), nullptr);
    return;
  }
  for (int i = 0; i < m.size(); ++i) EXPECT_EQ(m.get()[i], cplx(0, 0));
  for (int i = 0; i < c.rows; ++i)
    for (int j = 0; j < c.cols; ++j) m(i, j) = cplx(i, j);
  for (int i = 0; i < c.rows; ++i)
    for (int j = 0; j < c.cols; ++j) {
      EXPECT_EQ(m.get()[i * c.cols + j], cplx(i, j));
      EXPECT_EQ(m[(start<int>(), i, j)], cplx(i, j));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatrixStorage,
                         ::testing::Values(StorageCase{4, 4}, StorageCase{2, 3},
                                           StorageCase{3, 2}, StorageCase{1, 1},
                                           StorageCase{1, 5}, StorageCase{0, 5},
                                           StorageCase{5, 0}),
                         [](const ::testing::TestParamInfo<StorageCase>& p) {
                           return std::to_string(p.param.rows) + "x" +
                                  std::to_string(p.param.cols);
                         });

TEST(Matrix, NamedFlatPositions) {
  cmatrix sq(4, 4);
  sq(1, 2) = cplx(7, 1);
  EXPECT_EQ(sq.get()[6], cplx(7, 1));
  cmatrix wide(2, 3);
  wide(1, 0) = 1.0;
  wide(0, 2) = 2.0;
  EXPECT_EQ(wide.get()[3], cplx(1, 0));
  EXPECT_EQ(wide.get()[2], cplx(2, 0));
}

TEST(Matrix, DefaultIsEmptyUntilAssigned) {
  cmatrix m;
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.cols(), 0);
  EXPECT_EQ(m.strides()[0], 0);
  EXPECT_EQ(m.get(), nullptr);
  const cmatrix src = from_rows({{1.0, I}, {-I, 2.0}});
  m = src;
  expect_same_elements(m, src);
}

TEST(Matrix, CopyIsIndependent) {
  cmatrix src = from_rows({{1.0, 2.0}, {3.0, 4.0}});
  cmatrix cpy(src);
  cpy(0, 1) = I;
  EXPECT_EQ(src(0, 1), cplx(2, 0));
  src(1, 0) = -1.0;
  EXPECT_EQ(cpy(1, 0), cplx(3, 0));
}

// Assignment takes its right-hand side by value and swaps: a temporary hands over its array.
TEST(Matrix, AssignmentFromTemporarySwapsArrays) {
  const cplx* made = nullptr;
  auto make = [&made]() {
    cmatrix t(3, 3);
    t(2, 1) = I;
    made = t.get();
    return t;
  };
  cmatrix m(5, 5);
  m = make();
  EXPECT_EQ(m.get(), made);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m(2, 1), I);
}

TEST(Matrix, SwapExchangesArrays) {
  cmatrix a(2, 3), b(1, 1);
  a(1, 2) = I;
  const cplx* pa = a.get();
  const cplx* pb = b.get();
  swap(a, b);
  EXPECT_EQ(a.get(), pb);
  EXPECT_EQ(b.get(), pa);
  EXPECT_EQ(a.rows(), 1);
  EXPECT_EQ(b.strides()[0], 3);
  EXPECT_EQ(b(1, 2), I);
}

TEST(Matrix, AssignmentFromLvalueCopiesAndSelfAssignmentIsSafe) {
  const cmatrix src = from_rows({{1.0, 2.0, 3.0}});
  cmatrix m(2, 2);
  m = src;
  EXPECT_NE(m.get(), src.get());
  expect_same_elements(m, src);
  m(0, 0) = 9.0;
  EXPECT_EQ(src(0, 0), cplx(1, 0));
  cmatrix& alias = m;
  m = alias;
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m(0, 0), cplx(9, 0));
}

TEST(Matrix, ColumnAndRowAreCopies) {
  const cplx a(1, 1), b(2, -1), c(3, 0), d(0, 4), e(5, 5), f(-6, 0);
  cmatrix m = from_rows({{a, b}, {c, d}, {e, f}});
  tensorvector<cplx> col = m.column(1);
  tensorvector<cplx> row = m.row(2);
  ASSERT_EQ(col.size(), 3u);
  EXPECT_EQ(col[0], b);
  EXPECT_EQ(col[1], d);
  EXPECT_EQ(col[2], f);
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], e);
  EXPECT_EQ(row[1], f);
  m(1, 1) = 0.0;
  m(2, 0) = 0.0;
  EXPECT_EQ(col[1], d);
  EXPECT_EQ(row[0], e);
}

TEST(Matrix, ResizeClearsEvenForTheSameShape) {
  cmatrix m(4, 4);
  m = constmatrix(cplx(1, 2));
  m.resize(4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], cplx(0, 0));
  m.resize(2, 6);
  EXPECT_EQ(m.strides()[0], 6);
  EXPECT_EQ(m.size(), 12);
}

// Values move unchanged: a transpose, not a conjugate transpose.
TEST(Matrix, TransposeInPlaceWithoutConjugation) {
  const cplx a(1, 0), b(2, 3), c(-4, 5), d(0, -1);
  cmatrix m = from_rows({{a, b}, {c, d}});
  EXPECT_EQ(&m.transpose(), &m);
  expect_same_elements(m, from_rows({{a, c}, {b, d}}));

  cmatrix one = from_rows({{cplx(2, 7)}});
  one.transpose();
  EXPECT_EQ(one(0, 0), cplx(2, 7));

  const int n = 5;
  cmatrix big(n, n), orig(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) big(i, j) = orig(i, j) = cplx(10 * i + j, j - i);
  big.transpose();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(big(i, j), orig(j, i));
}

TEST(Matrix, GetTransposeOfRectangularAndTrace) {
  const cmatrix m = from_rows({{1.0, 2.0, I}, {4.0, 5.0, 6.0}});
  const cmatrix t = m.get_transpose();
  ASSERT_EQ(t.rows(), 3);
  ASSERT_EQ(t.cols(), 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(t(j, i), m(i, j));
  EXPECT_EQ(m.trace(), cplx(6, 0));
}

// ---- Diagonalize<HERMITIAN> -------------------------------------------------------------
//
// Checked by the defining properties of an eigen-decomposition, never by eigenvector phases:
// eigenvalues ascending, columns orthonormal, and column k an eigenvector of the transpose of
// the input (the conjugate eigenvector for a Hermitian input).

namespace {

template <class T>
T conj_of(T x) {
  return x;
}
template <>
cplx conj_of(cplx x) {
  return std::conj(x);
}
double real_of(double x) { return x; }
double real_of(cplx x) { return x.real(); }

template <class T>
double frobenius(const tensormatrix<T>& a) {
  double s = 0;
  for (int i = 0; i < a.size(); ++i) s += std::norm(a[i]);
  return std::sqrt(s);
}

template <class T>
tensormatrix<T> random_hermitian(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  tensormatrix<T> a(n, n);
  for (int i = 0; i < n; ++i) {
    a(i, i) = T(u(gen));
    for (int j = 0; j < i; ++j) {
      T x;
      if constexpr (std::is_same<T, cplx>::value) x = cplx(u(gen), u(gen));
      else x = u(gen);
      a(i, j) = x;
      a(j, i) = conj_of(x);
    }
  }
  return a;
}

// ||A^T v_k - ev_k v_k|| / ||A|| for every column k, written as plain loops.
template <class T>
double worst_transpose_residual(const tensormatrix<T>& a, const tensormatrix<T>& v,
                                const std::vector<double>& ev) {
  const int n = a.rows();
  double worst = 0;
  for (int k = 0; k < n; ++k) {
    double r2 = 0;
    for (int i = 0; i < n; ++i) {
      T s = T();
      for (int j = 0; j < n; ++j) s += a(j, i) * v(j, k);
      r2 += std::norm(s - ev[k] * v(i, k));
    }
    worst = std::max(worst, std::sqrt(r2));
  }
  return worst / std::max(frobenius(a), 1e-300);
}

template <class T>
double worst_orthonormality_error(const tensormatrix<T>& v) {
  const int n = v.rows();
  double worst = 0;
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < n; ++l) {
      T s = T();
      for (int i = 0; i < n; ++i) s += conj_of(v(i, k)) * v(i, l);
      worst = std::max(worst, std::abs(s - T(k == l ? 1.0 : 0.0)));
    }
  return worst;
}

// |<expected, v>| for unit vectors: 1 when v equals expected up to a factor of modulus one.
double overlap(const std::vector<cplx>& expected, const tensorvector<cplx>& v) {
  cplx s = 0;
  for (std::size_t i = 0; i < v.size(); ++i) s += std::conj(expected[i]) * v[i];
  return std::abs(s);
}

template <class T>
void check_decomposition(const tensormatrix<T>& input, int n) {
  tensormatrix<T> v(input);
  std::vector<double> ev(static_cast<std::size_t>(n), -99.0);
  EXPECT_EQ(v.template Diagonalize<HERMITIAN>(ev.data(), true), 0);
  ASSERT_EQ(v.rows(), n);
  EXPECT_TRUE(std::is_sorted(ev.begin(), ev.end()));
  const double tol = 1e-13 * n;
  EXPECT_LT(worst_transpose_residual(input, v, ev), tol);
  EXPECT_LT(worst_orthonormality_error(v), tol);

  // Independent of the vectors: the eigenvalues add up to the trace and their squares to
  // the squared Frobenius norm.
  double sum = 0, sum2 = 0;
  for (double x : ev) {
    sum += x;
    sum2 += x * x;
  }
  EXPECT_NEAR(sum, real_of(input.trace()), tol * (1 + frobenius(input)));
  EXPECT_NEAR(sum2, std::pow(frobenius(input), 2), tol * (1 + sum2));

  // Eigenvalues only: the same values, the matrix untouched element for element.
  tensormatrix<T> kept(input);
  std::vector<double> ev_only(static_cast<std::size_t>(n), -99.0);
  EXPECT_EQ(kept.template Diagonalize<HERMITIAN>(ev_only.data(), false), 0);
  for (int i = 0; i < input.size(); ++i) EXPECT_EQ(kept[i], input[i]);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(ev_only[k], ev[k], tol * (1 + std::abs(ev[k])));
}

class RandomHermitian : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(RandomHermitian, ComplexElements) {
  const int n = GetParam();
  check_decomposition(random_hermitian<cplx>(n, 17u + static_cast<unsigned>(n)), n);
}

TEST_P(RandomHermitian, RealElements) {
  const int n = GetParam();
  check_decomposition(random_hermitian<double>(n, 5u + static_cast<unsigned>(n)), n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomHermitian, ::testing::Values(1, 2, 3, 8, 64));

TEST(Diagonalize, DiagonalInputGivesAscendingValues) {
  cmatrix m = from_rows({{3.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 2.0}});
  double ev[3];
  m.Diagonalize<HERMITIAN>(ev, true);
  EXPECT_DOUBLE_EQ(ev[0], 1.0);
  EXPECT_DOUBLE_EQ(ev[1], 2.0);
  EXPECT_DOUBLE_EQ(ev[2], 3.0);
  // The eigenvector of 1 is the second unit vector, up to a phase, and it sits in column 0.
  EXPECT_NEAR(std::abs(m(1, 0)), 1.0, 1e-15);
  EXPECT_NEAR(std::abs(m(2, 1)), 1.0, 1e-15);
  EXPECT_NEAR(std::abs(m(0, 2)), 1.0, 1e-15);
}

TEST(Diagonalize, OneByOneTakesTheRealPartOfTheDiagonal) {
  cmatrix m = from_rows({{cplx(2.5, 7.0)}});
  double ev = 0;
  m.Diagonalize<HERMITIAN>(&ev, true);
  EXPECT_DOUBLE_EQ(ev, 2.5);
  EXPECT_NEAR(std::abs(m(0, 0)), 1.0, 1e-15);
}

// The cases with known eigenvectors; each is matched up to a factor of modulus one.
TEST(Diagonalize, KnownEigenvectorsInColumns) {
  const double s = 1 / std::sqrt(2.0);
  struct Case {
    const char* name;
    std::vector<std::vector<cplx>> rows;
    double ev0, ev1;
    std::vector<cplx> col0, col1;
  };
  const Case cases[] = {
      {"real swap", {{0.0, 1.0}, {1.0, 0.0}}, -1, 1, {s, -s}, {s, s}},
      // Column 0 is (1, -i)/sqrt2, the conjugate of the eigenvector (1, i)/sqrt2 of the input.
      {"hermitian", {{1.0, I}, {-I, 1.0}}, 0, 2, {s, -I * s}, {s, I * s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmatrix m = from_rows(c.rows);
    double ev[2];
    EXPECT_EQ(m.Diagonalize<HERMITIAN>(ev, true), 0);
    EXPECT_NEAR(ev[0], c.ev0, 1e-14);
    EXPECT_NEAR(ev[1], c.ev1, 1e-14);
    EXPECT_NEAR(overlap(c.col0, m.column(0)), 1.0, 1e-14);
    EXPECT_NEAR(overlap(c.col1, m.column(1)), 1.0, 1e-14);
  }
}

// The conjugate convention is the library's, not an accident of the example: column 0 of the
// Hermitian example is not an eigenvector of the input itself (A v0 has norm 2, not 0).
TEST(Diagonalize, HermitianColumnsAreConjugateEigenvectors) {
  const cmatrix a = from_rows({{1.0, I}, {-I, 1.0}});
  cmatrix v(a);
  double ev[2];
  v.Diagonalize<HERMITIAN>(ev, true);
  const cplx av0 = a(0, 0) * v(0, 0) + a(0, 1) * v(1, 0);
  const cplx av1 = a(1, 0) * v(0, 0) + a(1, 1) * v(1, 0);
  EXPECT_NEAR(std::sqrt(std::norm(av0) + std::norm(av1)), 2.0, 1e-14);
  const cplx ac0 = a(0, 0) * std::conj(v(0, 0)) + a(0, 1) * std::conj(v(1, 0));
  const cplx ac1 = a(1, 0) * std::conj(v(0, 0)) + a(1, 1) * std::conj(v(1, 0));
  EXPECT_NEAR(std::sqrt(std::norm(ac0) + std::norm(ac1)), 0.0, 1e-14);
}

// Only the elements on and below the diagonal are read, and the diagonal as real.
TEST(Diagonalize, IgnoresTheUpperTriangleAndImaginaryDiagonal) {
  const int n = 6;
  const cmatrix clean = random_hermitian<cplx>(n, 3u);
  cmatrix dirty(clean);
  for (int i = 0; i < n; ++i) {
    dirty(i, i) += cplx(0, 100 + i);
    for (int j = i + 1; j < n; ++j) dirty(i, j) = cplx(1e3 * i, -7.0 * j);
  }
  for (bool vectors : {true, false}) {
    SCOPED_TRACE(vectors);
    cmatrix a(clean), b(dirty);
    std::vector<double> eva(n), evb(n);
    a.Diagonalize<HERMITIAN>(eva.data(), vectors);
    b.Diagonalize<HERMITIAN>(evb.data(), vectors);
    EXPECT_EQ(eva, evb);
    if (vectors) expect_same_elements(a, b);
  }
}
