#ifndef QUENCH_TESTS_TENSOR_MATRICES_HPP
#define QUENCH_TESTS_TENSOR_MATRICES_HPP

// Small complex matrices for the tensor tests: written out row by row, or random.

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "tensor/tensor_matrix.hpp"

namespace tensor_testing {

typedef std::complex<double> cplx;
typedef tensormatrix<cplx> cmatrix;
const cplx I(0, 1);

inline cmatrix from_rows(const std::vector<std::vector<cplx>>& rows) {
  cmatrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) m(i, j) = rows[i][j];
  return m;
}

// Entries uniform in [-1, 1] + i [-1, 1], reproducible by seed.
inline cmatrix random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  cmatrix m(rows, cols);
  for (int i = 0; i < m.size(); ++i) m[i] = cplx(u(gen), u(gen));
  return m;
}

inline void expect_same_elements(const cmatrix& a, const cmatrix& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (int i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "flat " << i;
}

}  // namespace tensor_testing

#endif
