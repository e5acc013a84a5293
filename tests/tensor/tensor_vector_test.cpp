/*
 * Checks matrix-vector and transposed matrix-vector products on complex and real elements, along
 * with vector construction and copying. Small cases use hand-computed results, while a
 * parameterized suite compares seeded random operands with plain loops over several shapes.
 * Products are written both into fresh vectors and into ones already holding data, so resizing and
 * overwriting are exercised too. The last test expects exceptions for mismatched lengths and for a
 * destination that is also an operand.
 */
#include "tensor/tensor_vector.hpp"

#include <gtest/gtest.h>

#include "matrices.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tensor_testing;

typedef tensorvector<cplx> cvector;

// A fixed seed makes a run repeatable, but the order of the two draws per element is unspecified
// in C++, so do not hard-code the values.
cvector random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  cvector v(n, 0.0);
  for (cplx& x : v) x = cplx(u(gen), u(gen));
  return v;
}

// The destination's old contents must not leak into a product: NaN would spread.
cvector filled_with_nan(int n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return cvector(n, cplx(nan, nan));
}

// A tolerance of 0 demands exact equality, and a NaN component fails at any tolerance. A size
// mismatch leaves only this helper; the calling test carries on.
void expect_near(const cvector& got, const cvector& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, tol) << "component " << i;
}

struct Shape {
  int rows, cols;
};

class VectorProducts : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST(Vector, Construction) {
  const tensorvector<double> zeros(3, 0.0);
  EXPECT_EQ(zeros, std::vector<double>(3, 0.0));
  const cvector empty(0, 0);
  EXPECT_TRUE(empty.empty());
  const tensorvector<double> none(0, 0);
  EXPECT_TRUE(none.empty());
  const cplx raw[3] = {1.0, I, -2.0};
  const cvector copied(raw, 3);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied(1), I);
  cvector cpy(copied);
  cpy[0] = 0.0;
  EXPECT_EQ(copied[0], cplx(1, 0));
}

TEST(Vector, SmallProducts) {
  cmatrix m(2, 2);
  m(0, 0) = 1.0;
  m(0, 1) = 2.0;
  m(1, 0) = 3.0;
  m(1, 1) = 4.0;
  cvector v(2, 1.0);
  const cvector r = m * v;
  // Row sums 1+2 and 3+4 are exact in floating point, hence the zero tolerance; the transpose
  // below gives column sums 1+3 and 2+4.
  expect_near(r, cvector(std::vector<cplx>{3.0, 7.0}.data(), 2), 0);
  cvector t;
  t.transpose_multiply(m, v);
  expect_near(t, cvector(std::vector<cplx>{4.0, 6.0}.data(), 2), 0);
}

// m = [[0, i], [0, 0]], v = (1, 0): m^T v = (0, i), and (0, -i) would betray a conjugation.
TEST(Vector, ProductsDoNotConjugate) {
  // Only one entry is assigned, so the expected zeros rely on the constructor clearing the rest.
  cmatrix m(2, 2);
  m(0, 1) = I;
  cvector e0(2, 0.0);
  e0[0] = 1.0;
  cvector t;
  EXPECT_EQ(&t.transpose_multiply(m, e0), &t);
  EXPECT_EQ(t[0], cplx(0, 0));
  EXPECT_EQ(t[1], I);

  cvector e1(2, 0.0);
  e1[1] = 1.0;
  const cvector r = m * e1;
  EXPECT_EQ(r[0], I);
  EXPECT_EQ(r[1], cplx(0, 0));
}

// Both products against plain loops, for square and both kinds of rectangular matrices, into
// an empty destination and into one that holds NaN of another length.
TEST_P(VectorProducts, MatchPlainLoops) {
  const Shape s = GetParam();
  const cmatrix m = random_matrix(s.rows, s.cols, 11u * s.rows + s.cols);
  cvector x = random_vector(s.cols, 3u);
  cvector y = random_vector(s.rows, 4u);

  cvector mx(s.rows, 0.0), mty(s.cols, 0.0);
  for (int i = 0; i < s.rows; ++i)
    for (int k = 0; k < s.cols; ++k) {
      mx[i] += m(i, k) * x[k];
      mty[k] += m(i, k) * y[i];
    }
  // Rounding error grows with the number of summed terms, so the bound scales with the shape:
  // 33x20 allows 5.3e-13.
  const double tol = 1e-14 * (s.rows + s.cols);

  const cvector built = m * x;
  expect_near(built, mx, tol);
  cvector assigned = filled_with_nan(s.rows + 3);
  assigned = m * x;
  expect_near(assigned, mx, tol);

  cvector t;
  t.transpose_multiply(m, y);
  expect_near(t, mty, tol);
  // Length 1 forces a resize except when the matrix has one column; there only the overwriting of
  // NaN is tested.
  cvector t_used = filled_with_nan(1);
  t_used.transpose_multiply(m, y);
  expect_near(t_used, mty, tol);
}

INSTANTIATE_TEST_SUITE_P(Shapes, VectorProducts,
                         ::testing::Values(Shape{1, 1}, Shape{2, 2}, Shape{2, 3}, Shape{3, 2},
                                           Shape{1, 7}, Shape{7, 1}, Shape{33, 20}),
                         [](const ::testing::TestParamInfo<Shape>& p) {
                           return std::to_string(p.param.rows) + "x" +
                                  std::to_string(p.param.cols);
                         });

TEST(Vector, RealElementProducts) {
  tensormatrix<double> m(2, 3);
  // The flat index runs along rows, so m[3] is m(1, 0) = 4.
  for (int i = 0; i < 6; ++i) m[i] = i + 1;  // rows (1, 2, 3), (4, 5, 6)
  tensorvector<double> x(3, 1.0);
  x[2] = -1.0;
  const tensorvector<double> r = m * x;
  EXPECT_EQ(r, std::vector<double>({0.0, 3.0}));
  tensorvector<double> y(2, 1.0);
  tensorvector<double> t;
  t.transpose_multiply(m, y);
  EXPECT_EQ(t, std::vector<double>({5.0, 7.0, 9.0}));
}

// Test builds check the operands; the release build trusts the caller.
TEST(Vector, OperandChecksInTestBuild) {
  const cmatrix m = random_matrix(2, 3, 1u);
  cvector x3 = random_vector(3, 2u);
  cvector x2 = random_vector(2, 3u);
  cvector y;
  EXPECT_THROW(y = m * x2, std::logic_error);
  EXPECT_THROW(y.transpose_multiply(m, x3), std::logic_error);
  // A square matrix makes all lengths agree, leaving the shared destination and operand as the
  // only cause for the throws.
  const cmatrix sq = random_matrix(3, 3, 4u);
  EXPECT_THROW(x3 = sq * x3, std::logic_error);
  EXPECT_THROW(x3.transpose_multiply(sq, x3), std::logic_error);
  // The same y must still accept valid products after the rejected ones.
  EXPECT_NO_THROW(y = m * x3);
  EXPECT_NO_THROW(y.transpose_multiply(m, x2));
}
