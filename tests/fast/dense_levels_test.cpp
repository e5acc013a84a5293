/*
 * Holds two eigenvalue solvers to account against a separately computed full spectrum. The
 * tridiagonal tests feed diagonals and off-diagonals to the level finder, compare its values with
 * the lowest of the whole matrix, then cut that matrix at the reported block ends and compare
 * again block by block. The dense tests also check the eigenvectors, by residual and by mutual dot
 * products. Tolerances scale with the entries, so the same checks serve matrices near either end
 * of the double range. Random inputs come from fixed seeds and repeat from run to run.
 */
#include "fast/dense_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/symmetric_spectrum.hpp"

namespace {

using namespace fast;

// The order is not stored: each user passes n alongside and finds entry (i, j) at i + j * n.
typedef std::vector<double> Matrix;  // column-major, square

// Expects at least n - 1 values in e, where e[i] couples rows i and i + 1; it is written on both
// sides of the diagonal, so the result is exactly symmetric.
Matrix tridiagonal_matrix(const std::vector<double>& d, const std::vector<double>& e) {
  const int n = static_cast<int>(d.size());
  Matrix a(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i + static_cast<std::size_t>(i) * n] = d[i];
    if (i + 1 < n) a[i + 1 + static_cast<std::size_t>(i) * n] = a[i + static_cast<std::size_t>(i + 1) * n] = e[i];
  }
  return a;
}

double largest_magnitude(const Matrix& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::abs(x));
  return m;
}

// One input with the number of lowest levels to ask for; e is one shorter than d, and count may
// not exceed the number of rows.
struct TridiagonalCase {
  std::string name;
  std::vector<double> d, e;
  int count;
};

// All random cases draw from one generator in turn, so inserting or resizing a case changes the
// numbers of those after it.
std::vector<TridiagonalCase> tridiagonal_cases() {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto random_case = [&](const std::string& name, int n, int count) {
    TridiagonalCase c{name, std::vector<double>(n), std::vector<double>(std::max(n - 1, 0)), count};
    for (double& x : c.d) x = u(gen);
    for (double& x : c.e) x = u(gen);
    return c;
  };
  std::vector<TridiagonalCase> cases{random_case("one row", 1, 1), random_case("two rows", 2, 2),
                                     random_case("random 300, five", 300, 5),
                                     random_case("random 40, all", 40, 40)};
  // Split exactly and by a negligible off-diagonal, the lowest levels in the later blocks.
  TridiagonalCase split = random_case("split three ways", 30, 9);
  // Entry 9 couples rows 9 and 10, entry 19 rows 19 and 20, which leaves blocks of ten rows each.
  split.e[9] = 0.0;
  split.e[19] = 1e-300;
  for (int i = 20; i < 30; ++i) split.d[i] -= 3.0;
  cases.push_back(split);
  // Copies of one level in separate blocks, and a block of a single row among them.
  TridiagonalCase copies{"copies across blocks", {1, 2, 1, 2, 0.5, 1, 2}, {1, 0, 1, 0, 0, 1}, 6};
  // Each two-row block has the levels (3 - sqrt 5) / 2 = 0.382 and 2.618, so the spectrum is 0.382
  // three times, 0.5, then 2.618 three times. Asking for six cuts through the upper triple.
  cases.push_back(copies);
  // Wilkinson's W21+: pairs of levels that agree to many digits.
  TridiagonalCase wilkinson{"Wilkinson W21+", {}, std::vector<double>(20, 1.0), 21};
  for (int i = -10; i <= 10; ++i) wilkinson.d.push_back(std::abs(i));
  cases.push_back(wilkinson);
  cases.push_back({"zero", std::vector<double>(6, 0.0), std::vector<double>(5, 0.0), 3});
  // Squares of such entries underflow or overflow a double. In the case name, to_string's fixed
  // notation shows the small scale as 0.000000 and the large one by its leading eight digits.
  for (const double scale : {1e-280, 1e280}) {
    TridiagonalCase c = random_case("scaled " + std::to_string(scale).substr(0, 8), 25, 5);
    for (double& x : c.d) x *= scale;
    for (double& x : c.e) x *= scale;
    cases.push_back(c);
  }
  return cases;
}

// The levels against the whole spectrum of the matrix, and each level against the spectrum of
// the block it is said to come from: the values labelled b, ascending, are that block's lowest.
TEST(TridiagonalLevels, AreTheLowestOfTheSpectrumAndOfTheirBlocks) {
  for (const TridiagonalCase& c : tridiagonal_cases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.d.size());
    const Matrix a = tridiagonal_matrix(c.d, c.e);
    // The floor keeps the tolerance positive for the zero matrix: 1e-14 * 1e-300 = 1e-314, still
    // representable as a subnormal.
    const double tolerance = 1e-14 * std::max(largest_magnitude(a), 1e-300);
    const TridiagonalLevels levels = lowest_tridiagonal_levels(n, c.d.data(), c.e.data(), c.count);
    ASSERT_EQ(levels.values.size(), static_cast<std::size_t>(c.count));
    ASSERT_EQ(levels.block.size(), levels.values.size());
    const std::vector<double> all = testing_support::symmetric_spectrum(a, n);
    for (int k = 0; k < c.count; ++k) EXPECT_NEAR(levels.values[k], all[k], tolerance) << k;
    ASSERT_FALSE(levels.block_ends.empty());
    // Block ends are exclusive row indices, so the last one must equal n and each must pass the
    // one before.
    EXPECT_EQ(levels.block_ends.back(), n);
    int first = 0;
    for (std::size_t b = 0; b < levels.block_ends.size(); ++b) {
      const int last = levels.block_ends[b];
      ASSERT_GT(last, first);
      const std::vector<double> d(c.d.begin() + first, c.d.begin() + last);
      // Stops one short of the block's end because e[last - 1] is the coupling to the next block;
      // a one-row block gets an empty e.
      const std::vector<double> e(c.e.begin() + first, c.e.begin() + (last - 1));
      const std::vector<double> own = testing_support::symmetric_spectrum(tridiagonal_matrix(d, e), last - first);
      // next counts the values already matched to this block, so the k-th value carrying its label
      // meets the block's k-th lowest level.
      std::size_t next = 0;
      for (int k = 0; k < c.count; ++k) {
        // Labels count from 1, while b counts from 0.
        if (levels.block[k] != static_cast<int>(b) + 1) continue;
        // Stops before own is read past its end if more values carry the label than the block has
        // rows.
        ASSERT_LT(next, own.size());
        EXPECT_NEAR(levels.values[k], own[next++], tolerance) << "block " << b + 1;
      }
      first = last;
    }
  }
}

// A random symmetric block, one whose lowest level comes twice (two equal diagonal blocks),
// the zero block and blocks near the ends of the double range: the levels against the whole
// spectrum, the vectors eigenvectors of theirs and orthonormal.
TEST(LowestSymmetricPairs, MatchTheSpectrumWithOrthonormalEigenvectors) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto random_symmetric = [&](int n) {
    Matrix a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) a[i + static_cast<std::size_t>(j) * n] = a[j + static_cast<std::size_t>(i) * n] = u(gen);
    return a;
  };
  // count is the number of levels wanted and vectors the number of eigenvectors, taken for the
  // lowest levels and never more than count.
  struct Case {
    std::string name;
    Matrix a;
    int dim, count, vectors;
  };
  std::vector<Case> cases{{"one row", {-2.5}, 1, 1, 1},
                          {"random 272", random_symmetric(272), 272, 5, 1},
                          {"random 60, all", random_symmetric(60), 60, 60, 60},
                          {"zero", Matrix(49, 0.0), 7, 3, 3}};
  const Matrix half = random_symmetric(20);
  // With the same block twice on the diagonal every level is doubled, so the four vectors asked
  // for cover two pairs, and orthogonality within a pair does not follow from distinct levels.
  Matrix twice(40 * 40, 0.0);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i)
      twice[i + j * 40] = twice[20 + i + (20 + j) * 40] = half[i + j * 20];
  cases.push_back({"lowest level twice", twice, 40, 6, 4});
  for (const double scale : {1e-290, 1e290}) {
    Matrix a = random_symmetric(30);
    for (double& x : a) x *= scale;
    cases.push_back({"scaled " + std::to_string(scale).substr(0, 8), a, 30, 5, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.dim;
    // The order times the largest entry bounds every row sum, and so the magnitude of every
    // eigenvalue.
    const double norm = std::max(largest_magnitude(c.a) * n, 1e-300);
    // The solver gets a writable copy, since the residuals below need the original entries.
    Matrix work = c.a;
    std::vector<double> values(static_cast<std::size_t>(c.count));
    Matrix z(static_cast<std::size_t>(n) * c.vectors);
    ASSERT_EQ(lowest_symmetric_pairs(work.data(), n, c.count, c.vectors, values.data(), z.data()), 0);
    const std::vector<double> all = testing_support::symmetric_spectrum(c.a, n);
    for (int k = 0; k < c.count; ++k) EXPECT_NEAR(values[k], all[k], 1e-14 * norm) << k;
    for (int k = 0; k < c.vectors; ++k) {
      const double* v = z.data() + static_cast<std::size_t>(k) * n;
      // Largest component of A v - value * v.
      double residual = 0.0;
      for (int i = 0; i < n; ++i) {
        double av = 0.0;
        for (int j = 0; j < n; ++j) av += c.a[i + static_cast<std::size_t>(j) * n] * v[j];
        residual = std::max(residual, std::abs(av - values[k] * v[i]));
      }
      EXPECT_LE(residual, 1e-13 * norm) << "vector " << k;
      // Taking l up to k covers each pair once and, at l = k, the length; without that a zero
      // vector would pass the residual check.
      for (int l = 0; l <= k; ++l) {
        const double* w = z.data() + static_cast<std::size_t>(l) * n;
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += v[i] * w[i];
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13) << k << ", " << l;
      }
    }
  }
}

// A block with an entry that is not a finite number, on the diagonal or off it, is refused
// and the outputs are left as they were.
TEST(LowestSymmetricPairs, RefuseEntriesThatAreNotFinite) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* name;
    int i, j;
    double value;
  };
  for (const Case& c : {Case{"NaN on the diagonal", 4, 4, nan}, Case{"NaN off it", 1, 3, nan},
                        Case{"infinity", 2, 2, inf}, Case{"minus infinity off it", 0, 5, -inf}}) {
    SCOPED_TRACE(c.name);
    Matrix a = tridiagonal_matrix({1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1});
    // Written at both mirrored positions to keep the block symmetric; the corner (0, 5) lies
    // outside the band and was zero before.
    a[c.i + 6 * c.j] = a[c.j + 6 * c.i] = c.value;
    // The 7.0 marks both outputs, so any write before the refusal would show.
    std::vector<double> values(3, 7.0);
    Matrix z(6, 7.0);
    EXPECT_EQ(lowest_symmetric_pairs(a.data(), 6, 3, 1, values.data(), z.data()), not_finite);
    EXPECT_EQ(values, std::vector<double>(3, 7.0));
    EXPECT_EQ(z, Matrix(6, 7.0));
  }
}

}  // namespace
