#include "pair_grid.hpp"
#include "perform.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/cases.hpp"
#include "support/console.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using namespace testing_support;

// ---------------------------------------------------------------------------------------------
// The dispatch grid, through a route that only notes what it was asked to run.

struct Call {
  int L;
  int n;
  std::string pattern;  // subsystem_pattern<L, n>() as the console prints it
  parameters p1, p2;
};

std::vector<Call> calls;

struct recording_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2) {
    calls.push_back({L, n, subsystem_pattern<L, n>().to_string(), p1, p2});
  }
};

void dispatch(int L, int n, parameters p1 = {}, parameters p2 = {}) {
  perform<2, 1, recording_route>::eval(p1, p2, L, n);
}

// Every pair of the grid reaches the instance of its own pair, once, with the couplings it was
// given, and that instance's block is the one written out in the case table.
TEST(Dispatch, EveryPairOfTheGridRunsItsOwnInstanceWithItsBlock) {
  const parameters before = model(anisotropic), after = model(ferro_leaning);
  for (const auto& entry : subsystem_patterns) {
    const int L = entry.first.first, n = entry.first.second;
    SCOPED_TRACE("L = " + std::to_string(L) + ", n = " + std::to_string(n));
    calls.clear();
    dispatch(L, n, before, after);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].L, L);
    EXPECT_EQ(calls[0].n, n);
    EXPECT_EQ(calls[0].pattern, entry.second);
    EXPECT_EQ(calls[0].p1, before);
    EXPECT_EQ(calls[0].p2, after);
  }
}

// Every pair around the grid is refused with the message the binaries print, and no instance
// runs.
TEST(Dispatch, EveryPairOutsideTheGridIsRefused) {
  calls.clear();
  for (const auto& pair : pairs_outside_the_grid()) {
    SCOPED_TRACE("L = " + std::to_string(pair.first) + ", n = " + std::to_string(pair.second));
    try {
      dispatch(pair.first, pair.second);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "L out of bounds.");
    }
  }
  EXPECT_TRUE(calls.empty());
}

// The block is the middle n sites, one more traced site above it than below when L - n is odd:
// counted here from the ends of the pattern, for every pair.
TEST(SubsystemPattern, IsOneContiguousBlockInTheMiddle) {
  calls.clear();
  for (const auto& pair : pairs_up_to(12)) dispatch(pair.first, pair.second);
  ASSERT_EQ(calls.size(), subsystem_patterns.size());
  for (const Call& c : calls) {
    SCOPED_TRACE(c.pattern);
    const std::size_t first = c.pattern.find('0'), last = c.pattern.rfind('0');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(static_cast<int>(last - first + 1), c.n) << "not one block of n sites";
    EXPECT_EQ(c.pattern.find('1', first), last + 1 == c.pattern.size() ? std::string::npos : last + 1);
    const int above = static_cast<int>(first);  // sites L - 1 down to the block
    const int below = c.L - 1 - static_cast<int>(last);
    EXPECT_EQ(above - below, (c.L - c.n) % 2);
  }
}

// ---------------------------------------------------------------------------------------------
// The literal route's driver, in process on chains short enough for the loops of the oracle.

struct Printed {
  std::vector<std::string> console;
  std::string table;
};

template <int L, int n>
Printed literal_run(const Couplings& before, const Couplings& after) {
  InScratchDir cwd;
  ConsoleCapture console;
  parameters p1 = model(before), p2 = model(after);
  perform_quench<L, n>(p1, p2);
  return {split_lines(console.text()), cwd.dir().read("pe_vs_T.dat")};
}

// The values of a spectrum line, each followed by one space.
std::vector<std::string> values_of(const std::string& line) {
  std::vector<std::string> values;
  std::size_t from = 0;
  for (std::size_t space; (space = line.find(' ', from)) != std::string::npos; from = space + 1)
    values.push_back(line.substr(from, space - from));
  EXPECT_EQ(from, line.size()) << "'" << line << "'";
  return values;
}

template <int L, int n>
void expect_literal_run_matches_the_loops(const Couplings& before, const Couplings& after) {
  const Printed run = literal_run<L, n>(before, after);
  const std::string& pattern = subsystem_patterns.at({L, n});
  const QuenchByLoops e = quench_by_loops(L, std::stoul(pattern, nullptr, 2),
                                          xxz_chain(L, before.jxy, before.jz, before.hx),
                                          xxz_chain(L, after.jxy, after.jz, after.hx), 10000);
  ASSERT_GT(e.before[1] - e.before[0], 1e-6) << "the initial state must be unique";

  ASSERT_EQ(run.console.size(), 10u);
  EXPECT_EQ(run.console[0], "Basis has " + std::to_string(1 << L) + " states.");
  EXPECT_EQ(run.console[1], "Low-lying states of T=0-Hamiltonian: ");
  EXPECT_EQ(run.console[3], "Low-lying states of quenched Hamiltonian: ");
  EXPECT_EQ(run.console[5], "Energy of initial state in quenched Hamiltonian: ");
  EXPECT_EQ(run.console[7], pattern);
  EXPECT_EQ(run.console[8], "Basis has " + std::to_string(1 << (L - n)) + " states.");
  EXPECT_EQ(run.console[9], "Basis has " + std::to_string(1 << n) + " states.");
  const std::vector<std::string> levels0 = values_of(run.console[2]);
  const std::vector<std::string> levels1 = values_of(run.console[4]);
  const std::size_t shown = std::min(5, 1 << L);
  ASSERT_EQ(levels0.size(), shown);
  ASSERT_EQ(levels1.size(), shown);
  for (std::size_t k = 0; k < shown; ++k) {
    EXPECT_TRUE(printed_as(levels0[k], e.before[k])) << "level " << k << " before";
    EXPECT_TRUE(printed_as(levels1[k], e.after[k])) << "level " << k << " after";
  }
  EXPECT_TRUE(printed_as(run.console[6], e.energy)) << "energy";

  EXPECT_EQ(expect_whole_rows(run.table).size(), 10000u);
  const std::vector<Row> rows = read_rows(run.table);
  ASSERT_EQ(rows.size(), 10000u);
  int wrong = 0;
  for (std::size_t k = 0; k < rows.size() && wrong < 5; ++k)
    if (!printed_as(rows[k].text, e.pe[k])) {
      ++wrong;
      ADD_FAILURE() << "row " << k << ": " << rows[k].text << ", expected " << e.pe[k];
    }
}

TEST(LiteralRoute, TwoSitesMatchTheLoops) {
  expect_literal_run_matches_the_loops<2, 1>({0.3, 0.2, 1.5}, {1.2, -0.5, 0.2});
}

// Four sites with a block of three: L - n is odd, so the one traced site lies above the block
// (site 3), and the reduced matrices are 8 x 8.
TEST(LiteralRoute, FourSitesWithAnOffCentreBlockMatchTheLoops) {
  expect_literal_run_matches_the_loops<4, 3>({-0.6, 1.3, 0.45}, {1.1, 0.2, -0.9});
}

// The table is written through the run's table file: nothing is left beside it.
TEST(LiteralRoute, LeavesOnlyTheTable) {
  InScratchDir cwd;
  {
    ConsoleCapture console;
    parameters p1 = model(anisotropic), p2 = model(ferro_leaning);
    perform_quench<2, 1>(p1, p2);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(cwd.dir().path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pe_vs_T.dat"});
}

}  // namespace
