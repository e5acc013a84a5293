#include "fast/chebyshev.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace fast;

// J_0 .. J_{count-1} against the standard library's, orders far past the argument included
// (where the values fall below any absolute error and only relative ones tell).
TEST(BesselCoefficients, MatchTheStandardLibrary) {
  for (const double x : {1e-12, 1e-3, 0.5, 1.0, 3.7, 20.0, 63.9, 150.0, 700.0}) {
    SCOPED_TRACE("x = " + std::to_string(x));
    const int count = static_cast<int>(x) + 60;
    std::vector<double> j;
    bessel_j(x, count, j);
    ASSERT_EQ(j.size(), static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
      const double exact = std::cyl_bessel_j(static_cast<double>(k), x);
      // Both sides round at the scale of the recurrence's largest terms, about x eps.
      EXPECT_NEAR(j[k], exact, 1e-15 * std::max(10.0, x) + 1e-12 * std::abs(exact)) << "order " << k;
    }
  }
}

// Arguments as small as the quenched couplings may make them: one step of a downward recurrence
// multiplies by 2k / x, so these are where an overflow would show, as a value that is not finite.
TEST(BesselCoefficients, TinyArgumentsStayFiniteAndAccurate) {
  for (const double x : {1e-10, 1e-60, 1e-200, 1e-300, 4e-320}) {
    SCOPED_TRACE("x = " + std::to_string(std::log10(x)) + " decades");
    const int count = 40;
    std::vector<double> j;
    bessel_j(x, count, j);
    ASSERT_EQ(j.size(), static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
      ASSERT_TRUE(std::isfinite(j[k])) << "order " << k;
      const double exact = std::cyl_bessel_j(static_cast<double>(k), x);
      EXPECT_NEAR(j[k], exact, 1e-13 * std::abs(exact) + DBL_MIN) << "order " << k;
    }
  }
}

TEST(BesselCoefficients, ZeroArgumentAndRange) {
  std::vector<double> j;
  bessel_j(0.0, 5, j);
  EXPECT_EQ(j, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 0.0}));
  for (const double x : {-1.0, double(NAN), double(INFINITY), 2.0 * bessel_max_argument})
    EXPECT_THROW(bessel_j(x, 4, j), std::invalid_argument) << x;
  EXPECT_THROW(bessel_j(1.0, 0, j), std::invalid_argument);
  EXPECT_THROW(bessel_j(1.0, bessel_max_count + 1, j), std::invalid_argument);
}

// The memo hands back bessel_j's numbers bit for bit, whether it computes, finds or (once
// full) computes without keeping them; an argument asked with another count is another entry,
// since the recurrence's start depends on the count. The grid's offsets: those of summed steps
// of 0.01, 64 times to a block, as the default run asks for them.
TEST(BesselMemo, GivesBesselValuesAndKeepsRepeatedOffsetsOnce) {
  BesselMemo memo;
  std::vector<double> times{0.0};
  for (int k = 0; k < 10000; ++k) times.push_back(times.back() + 0.01);
  std::vector<double> direct;
  for (std::size_t first = 0; first < times.size(); first += 64)
    for (std::size_t t = first; t < std::min(first + 65, times.size()); ++t) {
      const double x = 3.3 * (times[t] - times[first]);
      bessel_j(x, 22, direct);
      ASSERT_EQ(memo.values(x, 22), direct) << t;
    }
  EXPECT_LT(memo.kept(), 600u * 22u);
  bessel_j(0.25, 30, direct);
  EXPECT_EQ(memo.values(0.25, 30), direct);
  const std::size_t kept = memo.kept();
  const int beyond = static_cast<int>(BesselMemo::max_kept_values - kept) + 1;
  bessel_j(0.5, beyond, direct);
  EXPECT_EQ(memo.values(0.5, beyond), direct);
  EXPECT_EQ(memo.kept(), kept);
  bessel_j(0.25, 22, direct);
  EXPECT_EQ(memo.values(0.25, 22), direct);
}

// The terms the expansion keeps leave out less than 1e-15 of exp(-i x E): the neglected tail
// 2 sum_{j >= terms} |J_j(x)|, summed here from the standard library's values.
TEST(ChebyshevTerms, TheNeglectedTailIsBelowTheTolerance) {
  for (const double x : {0.01, 0.64, 5.0, 38.4, 200.0}) {
    SCOPED_TRACE("x = " + std::to_string(x));
    const long terms = chebyshev_terms(x, 100000);
    ASSERT_LE(terms, 100000);
    EXPECT_GT(terms, static_cast<long>(x));
    double tail = 0.0;
    for (long k = terms; k < terms + 200; ++k)
      tail += 2.0 * std::abs(std::cyl_bessel_j(static_cast<double>(k), x));
    EXPECT_LT(tail, 1e-15);
  }
  EXPECT_EQ(chebyshev_terms(0.0, 10), 1);
  EXPECT_EQ(chebyshev_terms(50.0, 10), 11);  // more than the limit: "all of them"
}

}  // namespace
