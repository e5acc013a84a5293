// quench on chains up to the built grid's end against the full-space oracle: the spectra, the
// energy and the rows at sampled times, for centred and off-centre blocks and for a generic and
// a Néel start. The L = 10 and 12 cases hold the oracle to the default build; the longer ones
// are compiled in when the binaries are built for them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/full_space.hpp"
#include "support/process.hpp"

namespace {

using namespace testing_support;
namespace fsp = testing_support::full_space;

const char* const binary = QUENCH_BINARY;

// Simple ground level, no coupling zero or equal to another: none of the suite's couplings.
const fsp::Couplings generic_before{0.9, 0.4, 0.35}, generic_after{0.7, -0.6, 0.55};
// Pure Ising before: the Néel state with the even sites up, quenched to an XXZ chain in a field.
const fsp::Couplings ising_before{0.0, 1.0, 0.0}, neel_after{0.8, 0.3, 0.45};

// Rows of the table, i.e. the times 0.5, 3, 10 and 50.37.
const std::vector<int> sampled_rows = {50, 300, 1000, 5037};

struct Case {
  int L, n;
  bool neel;
};

std::string name_of(const Case& c) {
  return "L" + std::to_string(c.L) + "_n" + std::to_string(c.n) + (c.neel ? "_neel" : "_generic");
}

std::vector<Case> cases() {
  const std::vector<Case> all = {
      {10, 4, false}, {10, 5, true},  {12, 4, true},  {12, 5, false},
      {14, 4, false}, {14, 5, true},  {14, 4, true},  {14, 3, false},
  };
  std::vector<Case> built;
  for (const Case& c : all)
    if (c.L <= QUENCH_MAX_L) built.push_back(c);
  return built;
}

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (double x; in >> x;) values.push_back(x);
  return values;
}

// A value printed with six significant digits agrees with the exact one: within half a unit
// of the sixth digit, and a little for the oracle's own rounding.
void expect_printed(double printed, double exact, const std::string& what) {
  const double unit = exact == 0.0 ? 1e-12 : std::pow(10.0, std::floor(std::log10(std::abs(exact))) - 5);
  EXPECT_LE(std::abs(printed - exact), 0.5 * unit * 1.0001 + 1e-10 * std::abs(exact))
      << what << ": printed " << printed << ", exact " << exact;
}

void expect_levels(const std::string& line, const std::vector<double>& exact, const std::string& what) {
  const std::vector<double> printed = numbers(line);
  ASSERT_EQ(printed.size(), exact.size()) << what << ": " << line;
  for (std::size_t k = 0; k < exact.size(); ++k)
    expect_printed(printed[k], exact[k], what + " level " + std::to_string(k));
}

class WideChain : public testing::TestWithParam<Case> {};

TEST_P(WideChain, AgreesWithTheFullSpaceCalculation) {
  const Case c = GetParam();
  const fsp::Couplings before = c.neel ? ising_before : generic_before;
  const fsp::Couplings after = c.neel ? neel_after : generic_after;

  ScratchDir dir;
  dir.write("params.cfg",
            params_cfg(c.L, c.n, before.jxy, before.jz, before.hx, after.jxy, after.jz, after.hx));
  const RunResult run = run_in(dir.path(), binary);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = split_lines(run.out);
  const std::vector<std::string> table = split_lines(dir.read("pe_vs_T.dat"));
  ASSERT_GE(out.size(), 7u) << run.out;
  ASSERT_EQ(table.size(), 10000u);

  std::vector<double> times;
  for (int row : sampled_rows) times.push_back(row / 100.0);
  const fsp::Run exact = fsp::run(c.L, c.n, before, after, times);
  if (!c.neel) {
    ASSERT_GT(exact.levels_before[1] - exact.levels_before[0], 1e-4)
        << "the generic case needs a simple ground level";
  }

  expect_levels(out[2], exact.levels_before, "before");
  expect_levels(out[4], exact.levels_after, "after");
  ASSERT_EQ(numbers(out[6]).size(), 1u) << out[6];
  expect_printed(numbers(out[6])[0], exact.energy, "energy");
  for (std::size_t k = 0; k < sampled_rows.size(); ++k) {
    const std::vector<double> row = numbers(table[sampled_rows[k]]);
    ASSERT_EQ(row.size(), 2u) << table[sampled_rows[k]];
    EXPECT_NEAR(row[0], times[k], 1e-9);
    EXPECT_NEAR(row[1], exact.error_probabilities[k], 1e-6) << "at T = " << times[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideChain, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return name_of(param.param); });

#if QUENCH_MAX_L >= 16
// Couplings 1e5 times the order-one set: a 16-site chain's sectors are too large for their
// eigenvectors, and their expansion would take days. The run is refused before any sector is
// solved (no spectrum on the console), and the table of an earlier run stays as it was.
TEST(WideChain, RefusesCouplingsBeyondTheEvolutionBudgetBeforeSolving) {
  ScratchDir dir;
  const double scale = 1e5;
  dir.write("params.cfg", params_cfg(16, 8, generic_before.jxy, generic_before.jz, generic_before.hx,
                                     scale * generic_after.jxy, scale * generic_after.jz,
                                     scale * generic_after.hx));
  dir.write("pe_vs_T.dat", "an earlier table\n");
  const RunResult run = run_in(dir.path(), binary);
  EXPECT_EQ(run.status, 3);
  const std::vector<std::string> err = split_lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].find("Error: couplings too strong for a chain of 16 sites: "), 0u) << err[0];
  EXPECT_NE(err[0].find("chains of up to 14 sites take any coupling size"), std::string::npos)
      << err[0];
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.read("pe_vs_T.dat"), "an earlier table\n");
  EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
}
#endif

}  // namespace
