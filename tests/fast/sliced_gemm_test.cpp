#include "fast/sliced_gemm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fast/threads.hpp"

// fast::sliced_gemm against a product by plain loops, and in the wide build against itself at
// other numbers of threads.

namespace {

struct Shape {
  const char* name;
  int m, n, k;
  int pad;  // extra rows of A and C beyond m, which the product must neither read nor write
};

// Around the size where slicing starts, slices that do not divide the rows, an exact multiple,
// the propagator's widths (2 x 64 columns, 2 x 40 terms) and a degenerate inner size.
const Shape shapes[] = {
    {"one row", 1, 3, 2, 0},
    {"largest single call", fast::shared_max_dim, 5, 7, 3},
    {"smallest sliced", fast::shared_max_dim + 1, 9, 13, 0},
    {"ragged last slice", 2 * fast::gemm_slice_rows + 3, 130, 80, 5},
    {"whole slices", 3 * fast::gemm_slice_rows, 4, 1, 0},
    {"no inner terms", fast::shared_max_dim + 101, 6, 0, 2},
};

struct Operands {
  int lda, ldb, ldc;
  std::vector<double> a, b;
};

Operands operands(const Shape& s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Operands o{s.m + s.pad, s.k + 1, s.m + s.pad, {}, {}};
  o.a.resize(static_cast<std::size_t>(o.lda) * s.k);
  o.b.resize(static_cast<std::size_t>(o.ldb) * s.n);
  for (double& x : o.a) x = u(rng);
  for (double& x : o.b) x = u(rng);
  return o;
}

// Every element of C starts here; a product that accumulates adds to it, one that does not
// must not read it.
constexpr double start_value = 12345.0;

// C from the sliced product, its padding rows set to NaN beforehand.
std::vector<double> product(const Shape& s, const Operands& o, bool accumulate = false) {
  std::vector<double> c(static_cast<std::size_t>(o.ldc) * s.n,
                        std::numeric_limits<double>::quiet_NaN());
  for (int j = 0; j < s.n; ++j)
    for (int i = 0; i < s.m; ++i) c[i + static_cast<std::size_t>(j) * o.ldc] = start_value;
  fast::sliced_gemm(s.m, s.n, s.k, o.a.data(), o.lda, o.b.data(), o.ldb, c.data(), o.ldc,
                    accumulate);
  return c;
}

TEST(SlicedGemm, MatchesPlainLoops) {
  for (const Shape& s : shapes)
    for (bool accumulate : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (accumulate ? ", accumulating" : ""));
      const Operands o = operands(s, 7);
      const std::vector<double> c = product(s, o, accumulate);
      int wrong = 0;
      for (int j = 0; j < s.n; ++j)
        for (int i = 0; i < s.m; ++i) {
          double sum = accumulate ? start_value : 0.0, scale = accumulate ? start_value : 0.0;
          for (int l = 0; l < s.k; ++l) {
            const double term = o.a[i + static_cast<std::size_t>(l) * o.lda] *
                                o.b[l + static_cast<std::size_t>(j) * o.ldb];
            sum += term;
            scale += std::abs(term);
          }
          const double got = c[i + static_cast<std::size_t>(j) * o.ldc];
          if (!(std::abs(got - sum) <= 4.0 * (s.k + 1) * 1e-16 * scale)) ++wrong;
        }
      EXPECT_EQ(wrong, 0);
      int touched = 0;
      for (int j = 0; j < s.n; ++j)
        for (int i = s.m; i < o.ldc; ++i)
          if (!std::isnan(c[i + static_cast<std::size_t>(j) * o.ldc])) ++touched;
      EXPECT_EQ(touched, 0) << "rows past M were written";
    }
}

#ifdef QUENCH_OPENMP
// The BLAS is called from several threads at once here: the same bits as on one thread show
// both that each slice is one call, whichever thread makes it, and that the concurrent calls
// do not disturb each other.
TEST(SlicedGemm, SameBitsForEveryNumberOfThreads) {
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const Operands o = operands(s, 11);
    fast::set_region_threads(1);
    const std::vector<double> one = product(s, o);
    for (int threads : {2, 3, 4}) {
      fast::set_region_threads(threads);
      for (int repeat = 0; repeat < 3; ++repeat) {
        const std::vector<double> many = product(s, o);
        EXPECT_EQ(0, std::memcmp(many.data(), one.data(), one.size() * sizeof(double)))
            << threads << " threads";
      }
    }
  }
}
#endif

}  // namespace
