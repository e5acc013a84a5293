#ifndef QUENCH_TESTS_SUPPORT_ZHEEV_TRACE_NORM_HPP
#define QUENCH_TESTS_SUPPORT_ZHEEV_TRACE_NORM_HPP

// The trace norm of a Hermitian matrix written out entry by entry in a test, from all its
// eigenvalues by LAPACK's zheev (through mysheev): the independent route the fast trace norms
// are checked against.

#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "tensor/tensor.hpp"

namespace testing_support {

// d: rows x rows, column-major, at least its upper triangle set; taken by value, as zheev
// destroys it.
inline double zheev_trace_norm(std::vector<std::complex<double>> d, int rows) {
  std::vector<double> w(static_cast<std::size_t>(rows));
  int info = 0;
  mysheev<std::complex<double>>('N', 'U', rows, d.data(), rows, w.data(), &info);
  EXPECT_EQ(info, 0);
  double norm = 0.0;
  for (double x : w) norm += std::abs(x);
  return norm;
}

}  // namespace testing_support

#endif
