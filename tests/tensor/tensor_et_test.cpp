/*
 * Checks the lazy arithmetic on matrices: an operator builds a small node that refers to its
 * operands, and assigning the node to a matrix does the work. The tests follow that path from the
 * node types and their per-element rule to the assigned result, which is compared with plain loops
 * or written-out values. Sums, differences and products give the destination its shape, while a
 * constant keeps the shape already there. The last test covers operands that the assignment must
 * refuse.
 */
#include "tensor/tensor_et.hpp"

#include <gtest/gtest.h>

#include "matrices.hpp"

#include <complex>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "tensor/tensor_matrix.hpp"

namespace {

using namespace tensor_testing;

}  // namespace

TEST(ExpressionNodes, OperatorValuesAndNodeTypes) {
  EXPECT_EQ(ADD, 0);
  EXPECT_EQ(SUBSTRACT, 1);
  EXPECT_EQ(DIVIDE, 2);
  EXPECT_EQ(MULTIPLY, 3);
  EXPECT_EQ(REAL, 4);
  EXPECT_EQ(CONJ, 5);
  EXPECT_EQ(IMAG, 6);
  EXPECT_EQ(SQRT, 7);
  EXPECT_EQ(TMULTIPLY, 8);

  cmatrix a(2, 2), b(2, 2);
  tensorvector<cplx> v(2, 0.0);
  static_assert(std::is_same<decltype(a - b),
                             TETBinaryOperatorAssignable<cmatrix, cmatrix, SUBSTRACT>>::value,
                "difference node");
  // The product of a matrix and a vector carries TMULTIPLY, the contraction, and not MULTIPLY,
  // whose rule works element by element.
  static_assert(std::is_same<decltype(a * v), TETBinaryOperatorAssignable<
                                                  cmatrix, tensorvector<cplx>, TMULTIPLY>>::value,
                "matrix-vector node");
  static_assert(std::is_same<decltype(constmatrix(0)),
                             TETNoOperatorAssignable<int, TETNO_Const<int>>>::value,
                "constant node");
  static_assert(std::is_base_of<TETAssignable, decltype(a - b)>::value, "assignable");
  static_assert(std::is_base_of<TETAbstractEntity, cmatrix>::value, "entity");
  static_assert(std::is_base_of<TETAbstractEntity, tensorvector<cplx>>::value, "entity");

  // A node holds references to its operands, not copies.
  const auto diff = a - b;
  // Equal addresses prove that nothing was copied, so the operands must outlive the node.
  EXPECT_EQ(&diff.I1, &a);
  EXPECT_EQ(&diff.I2, &b);
  EXPECT_EQ(diff.elwiseop(cplx(1, 2), cplx(3, 5)), cplx(-2, -3));
}

TEST(ExpressionNodes, DifferenceIsElementWiseAndTakesTheOperandShape) {
  const cmatrix dm1 = from_rows({{1.0, 2.0}, {3.0, 4.0}});
  const cmatrix dm2 = from_rows({{1.0, 1.0}, {1.0, 1.0}});
  // The wrong shape and the filler 9+9i are deliberate: a stale extent or element left by the
  // assignment would show in the comparison.
  cmatrix diff(5, 5);
  diff = cplx(9, 9);
  diff = dm1 - dm2;
  expect_same_elements(diff, from_rows({{0.0, 1.0}, {2.0, 3.0}}));
  expect_same_elements(dm1, from_rows({{1.0, 2.0}, {3.0, 4.0}}));
  expect_same_elements(dm2, from_rows({{1.0, 1.0}, {1.0, 1.0}}));

  // Both parts of complex elements, on a rectangular shape, into an empty destination.
  const cmatrix a = random_matrix(3, 4, 1u);
  const cmatrix b = random_matrix(3, 4, 2u);
  cmatrix d;
  d = a - b;
  ASSERT_EQ(d.rows(), 3);
  ASSERT_EQ(d.cols(), 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(d(i, j), a(i, j) - b(i, j));

  cmatrix s;
  s = a + b;
  for (int i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], a[i] + b[i]);
}

TEST(ExpressionNodes, ElementRulesOfTheOtherOperators) {
  const cplx x(4, -3), y(1, 2);
  // The operands only satisfy the constructor; elwiseop works on the two values passed to it.
  // REAL, IMAG, CONJ and SQRT use the first and ignore y. IMAG returns the imaginary part as a
  // real number, so 4-3i gives -3+0i.
  const cmatrix dummy(1, 1);
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, MULTIPLY>(dummy, dummy).elwiseop(x, y)),
            x * y);
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, DIVIDE>(dummy, dummy).elwiseop(x, y)),
            x / y);
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, REAL>(dummy, dummy).elwiseop(x, y)),
            cplx(4, 0));
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, IMAG>(dummy, dummy).elwiseop(x, y)),
            cplx(-3, 0));
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, CONJ>(dummy, dummy).elwiseop(x, y)),
            cplx(4, 3));
  EXPECT_EQ((TETBinaryOperatorAssignable<cmatrix, cmatrix, SQRT>(dummy, dummy).elwiseop(
                cplx(-4, 0), y)),
            cplx(0, 2));
}

// The fill rewrites the elements in place: same shape, same array, nothing allocated.
TEST(ExpressionNodes, ConstantFillsInPlace) {
  cmatrix m = random_matrix(3, 3, 5u);
  const cplx* array = m.get();
  m = constmatrix(0);
  EXPECT_EQ(m.get(), array);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.cols(), 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], cplx(0, 0));
  m = constmatrix(cplx(1, -1));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], cplx(1, -1));

  // The int constant is converted to the element type of the destination, here double.
  tensormatrix<double> r(2, 1);
  r = constmatrix(3);
  EXPECT_EQ(r(1, 0), 3.0);
  cmatrix empty;
  empty = constmatrix(0);
  EXPECT_EQ(empty.get(), nullptr);
}

// Matrix-matrix product through the node, against plain loops, with rectangular factors.
TEST(ExpressionNodes, MatrixProduct) {
  const cmatrix a = random_matrix(2, 3, 7u);
  const cmatrix b = random_matrix(3, 4, 8u);
  // Starts as 1 x 1, so the product has to reshape it to 2 x 4.
  cmatrix c(1, 1);
  c = a * b;
  ASSERT_EQ(c.rows(), 2);
  ASSERT_EQ(c.cols(), 4);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      cplx s = 0;
      for (int k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      // A tolerance, not equality, because the product may round or order its sums differently
      // from the loop.
      EXPECT_NEAR(std::abs(c(i, j) - s), 0.0, 1e-15);
    }
}

// Test builds reject operands the release build would read out of bounds or overwrite early.
TEST(ExpressionNodes, OperandChecksInTestBuild) {
  cmatrix a = random_matrix(2, 2, 1u);
  cmatrix b = random_matrix(2, 2, 2u);
  const cmatrix wide = random_matrix(2, 3, 3u);
  const cmatrix tall = random_matrix(3, 2, 4u);
  cmatrix d;
  EXPECT_THROW(d = a - wide, std::logic_error);
  // Both hold six elements, so comparing sizes alone would let 2 x 3 minus 3 x 2 through; the
  // extents must match one by one.
  EXPECT_THROW(d = wide - tall, std::logic_error);
  // The destination may not be an operand, on either side of the operator.
  EXPECT_THROW(a = a - b, std::logic_error);
  EXPECT_THROW(b = a - b, std::logic_error);
  EXPECT_THROW(a = a * b, std::logic_error);
  // The inner extents differ, 3 against 2; wide * tall below has 3 against 3 and passes.
  EXPECT_THROW(d = wide * wide, std::logic_error);
  EXPECT_NO_THROW(d = a - b);
  EXPECT_NO_THROW(d = wide * tall);
}
