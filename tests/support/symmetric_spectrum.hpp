#ifndef QUENCH_TESTS_SUPPORT_SYMMETRIC_SPECTRUM_HPP
#define QUENCH_TESTS_SUPPORT_SYMMETRIC_SPECTRUM_HPP

// Every eigenvalue of a real symmetric matrix written out in a test, ascending, by LAPACK's
// whole-spectrum route (through mysyevr): the independent route the sector blocks and the
// dense solves' bisection are checked against.

#include <vector>

#include <gtest/gtest.h>

#include "tensor/tensor.hpp"

namespace testing_support {

// a: dim x dim, column-major, at least its upper triangle set; taken by value, as LAPACK
// destroys it.
inline std::vector<double> symmetric_spectrum(std::vector<double> a, int dim) {
  std::vector<double> w(static_cast<std::size_t>(dim));
  int found = 0, info = 0;
  mysyevr('N', dim, a.data(), dim, 1, dim, w.data(), nullptr, dim, &found, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(found, dim);
  return w;
}

}  // namespace testing_support

#endif
