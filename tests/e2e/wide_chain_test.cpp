// quench on chains up to the built grid's end against the full-space oracle: the spectra, the
// energy and the rows at sampled times, for centred and off-centre blocks and for a generic and
// a Néel start, and without a field from a state of m = 0 and from a ferromagnetic one. The L = 10 and 12 cases hold the oracle to the default build; the longer ones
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
// Without a field on either side the magnetisation is conserved: an antiferromagnetic XXZ
// chain's simple ground level lies in m = 0; a ferromagnetic one (Jz < -|Jxy|) is the pair
// of fully polarised states, of |m| = L / 2, stationary under any chain without a field.
const fsp::Couplings xxz_before{0.9, 0.4, 0.0}, xxz_after{0.7, 1.3, 0.0};
const fsp::Couplings ferro_before{0.5, -1.0, 0.0};

// Rows of the table, i.e. the times 0.5, 3, 10 and 50.37.
const std::vector<int> sampled_rows = {50, 300, 1000, 5037};

enum class Start { generic, neel, field_free, neel_field_free, ferro };

struct Case {
  int L, n;
  Start start;
};

struct Quench {
  const char* name;
  fsp::Couplings before, after;
  bool simple_ground_level;  // what the oracle needs of a state it finds by Lanczos
};

Quench quench_of(Start s) {
  switch (s) {
    case Start::generic: return {"generic", generic_before, generic_after, true};
    case Start::neel: return {"neel", ising_before, neel_after, false};
    case Start::field_free: return {"field_free", xxz_before, xxz_after, true};
    case Start::neel_field_free: return {"neel_field_free", ising_before, xxz_after, false};
    case Start::ferro: return {"ferro", ferro_before, xxz_after, false};
  }
  return {};
}

std::string name_of(const Case& c) {
  return "L" + std::to_string(c.L) + "_n" + std::to_string(c.n) + "_" + quench_of(c.start).name;
}

std::vector<Case> cases() {
  const std::vector<Case> all = {
      {10, 4, Start::generic},     {10, 5, Start::neel},       {12, 4, Start::neel},
      {12, 5, Start::generic},     {12, 6, Start::ferro},      {12, 7, Start::field_free},     {14, 4, Start::generic},    {14, 5, Start::neel},
      {14, 4, Start::neel},        {14, 3, Start::generic},    {14, 7, Start::field_free},
      {14, 6, Start::field_free},  {14, 5, Start::field_free}, {14, 9, Start::field_free},
      {14, 6, Start::neel_field_free}, {14, 7, Start::ferro},
      // Sectors past 5792 states: the chunked expansion alone, no dense eigenvectors.
      {16, 7, Start::generic},     {16, 8, Start::neel},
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
  const Quench q = quench_of(c.start);
  const fsp::Couplings before = q.before, after = q.after;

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
  if (q.simple_ground_level) {
    ASSERT_GT(exact.levels_before[1] - exact.levels_before[0], 1e-4)
        << "the case needs a simple ground level";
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
// solved (no line on the console), and the table of an earlier run stays as it was. Without a
// field, a state of m = 0 evolves on the m = 0 vectors of its sectors alone, few enough for
// their eigenvectors at any coupling size: that run is let through.
TEST(WideChain, RefusesCouplingsBeyondTheEvolutionBudgetBeforeSolving) {
  const struct {
    const char* name;
    double hx0, hx1;
    bool refused;
  } cases[] = {
      {"in a field", generic_before.hx, generic_after.hx, true},
      {"without a field, from m = 0", 0.0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const double scale = 1e5;
    dir.write("params.cfg", params_cfg(16, 8, generic_before.jxy, generic_before.jz, c.hx0,
                                       scale * generic_after.jxy, scale * generic_after.jz,
                                       scale * c.hx1));
    dir.write("pe_vs_T.dat", "an earlier table\n");
    const RunResult run = run_in(dir.path(), binary);
    if (!c.refused) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(split_lines(dir.read("pe_vs_T.dat")).size(), 10000u);
      continue;
    }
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
}
#endif

}  // namespace
