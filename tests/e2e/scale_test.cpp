// The couplings' overall size, through the real binaries: a start scaled by any factor gives
// the same initial state (energy line and table, byte for byte); quenches to couplings up to
// the accepted limit end like order-one ones, with every error probability inside [0, 1/2],
// and agree with the straightforward route where that one is accurate.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/binaries.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using namespace testing_support;

struct Outcome {
  RunResult result;
  std::string table;
  bool finished = false;  // false when the guard stopped it
};

// A guard far above any normal run of these chains, so that a run whose cost grows with the
// couplings is stopped and reported rather than left to hang the suite.
const auto guard = std::chrono::seconds(120);

Outcome run_binary(const std::string& binary, int L, int n, const Couplings& before, const Couplings& after) {
  ScratchDir dir;
  dir.write("params.cfg", config({L, n, before, after}));
  const auto deadline = std::chrono::steady_clock::now() + guard;
  Outcome r;
  r.result = run_in(dir.path(), binary, {}, [&] { return std::chrono::steady_clock::now() > deadline; });
  r.finished = r.result.term_signal == 0;
  r.table = dir.read("pe_vs_T.dat");
  return r;
}

// The console line after the energy header.
std::string energy_line(const std::string& out) {
  const std::vector<std::string> lines = split_lines(out);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("Energy of initial state", 0) == 0) return lines[i + 1];
  return "";
}

void expect_probabilities(const std::vector<double>& values, const std::string& what) {
  ASSERT_EQ(values.size(), 10000u) << what;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(values[i] >= 0.0 && values[i] <= 0.5) << what << ", row " << i << ": " << values[i];
  }
}

// The tiny start, an anisotropic chain in a field, and a chain whose ground level lies
// in another sector than the first.
const Case invariance_cases[] = {
    {6, 1, {1.0, 1.0, 0.0}, {0.8, -0.7, 0.6}},
    {8, 3, {1.0, 0.5, 0.3}, {0.8, -0.7, 0.6}},
    {6, 2, {-1.0, -0.4, -0.5}, {1.0, 0.5, 0.3}},
};

TEST(Scale, StartScaledByAnyFactorGivesTheSameEnergyAndTable) {
  const double factors[] = {1e-100, 1e-13, 0.37, 0.5, 3.0, 1e13, 1e100};
  for (const Case& c : invariance_cases) {
    const Outcome unit = run_binary(quench_binary, c.L, c.n, c.before, c.after);
    ASSERT_EQ(unit.result.status, 0) << unit.result.err;
    for (double f : factors) {
      const Outcome scaled = run_binary(quench_binary, c.L, c.n, c.before.times(f), c.after);
      ASSERT_EQ(scaled.result.status, 0) << scaled.result.err;
      EXPECT_EQ(energy_line(scaled.result.out), energy_line(unit.result.out)) << "L " << c.L << ", factor " << f;
      EXPECT_TRUE(scaled.table == unit.table) << "L " << c.L << ", factor " << f;
    }
  }
}

// A ferromagnetic start, whose ground level is degenerate, at the foot of the normal range of
// doubles: the same state as at order one. Below it (subnormal) a coupling is refused.
TEST(Scale, DegenerateStartAtTheSmallestNormalCouplings) {
  const Case c = {6, 3, {-1.0, -1.0, 0.0}, {1.0, 0.5, 0.2}};
  const Outcome unit = run_binary(quench_binary, c.L, c.n, c.before, c.after);
  ASSERT_EQ(unit.result.status, 0) << unit.result.err;
  for (double f : {1e-307, std::numeric_limits<double>::min()}) {
    const Outcome scaled = run_binary(quench_binary, c.L, c.n, c.before.times(f), c.after);
    ASSERT_EQ(scaled.result.status, 0) << scaled.result.err;
    EXPECT_EQ(energy_line(scaled.result.out), energy_line(unit.result.out)) << "factor " << f;
    EXPECT_TRUE(scaled.table == unit.table) << "factor " << f;
  }
  const Outcome subnormal = run_binary(quench_binary, c.L, c.n, c.before.times(1e-310), c.after);
  EXPECT_EQ(subnormal.result.status, 3);
  EXPECT_EQ(subnormal.result.out, "");
}

// Quenches to couplings 10^k times an order-one set, down to nearly the smallest normal number.
// The straightforward route is accurate to about 1e-16 times the couplings times the time, so
// the two are compared up to k = 3 only.
TEST(Scale, SweepOfTheQuenchedCouplingsEndsInsideTheRange) {
  struct Chain {
    int L, n;
  };
  const Chain chains[] = {{4, 2}, {6, 2}, {8, 4}};
  const int exponents[] = {-300, -150, -100, -50, 0, 3, 6, 12, 50, 150};
  const Couplings before = {1.0, 0.5, 0.3}, after = {1.0, 0.5, 0.3};
  for (const Chain& chain : chains) {
    for (int k : exponents) {
      const std::string what = "L " + std::to_string(chain.L) + ", 1e" + std::to_string(k);
      const Couplings quenched = after.times(std::pow(10.0, k));
      const Outcome fast = run_binary(quench_binary, chain.L, chain.n, before, quenched);
      ASSERT_TRUE(fast.finished) << what << ": stopped by the guard";
      ASSERT_EQ(fast.result.status, 0) << what << ": " << fast.result.err;
      const std::vector<double> values = row_values(fast.table);
      expect_probabilities(values, what);
      if (k > 3) continue;
      const Outcome reference = run_binary(reference_binary, chain.L, chain.n, before, quenched);
      ASSERT_EQ(reference.result.status, 0) << what << ": " << reference.result.err;
      const std::vector<double> expected = row_values(reference.table);
      expect_probabilities(expected, what + " (reference)");
      for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR(values[i], expected[i], 1e-8) << what << ", row " << i;
    }
  }
}

// A quench that makes the reduced states orthogonal again and again: rounding takes the error
// probability of the sector route a few units of 1e-15 below zero there (and that of the
// straightforward route on some BLAS kernels), and both clamp it into the range.
TEST(Scale, OrthogonalStatesStayInsideTheRange) {
  for (const std::string& binary : both_binaries) {
    const Outcome r = run_binary(binary, 6, 3, {0.0, 1.0, 0.0}, {0.0, 0.0, 3.141592653589793});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    expect_probabilities(row_values(r.table), binary);
  }
  const Outcome fast = run_binary(quench_binary, 6, 3, {0.0, 1.0, 0.0}, {0.0, 0.0, 3.141592653589793});
  EXPECT_NE(fast.table.find(" 0\n"), std::string::npos);
}

}  // namespace
