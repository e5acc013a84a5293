// The complete run through the real binaries: the console lines, the table in pe_vs_T.dat, the
// grid of accepted pairs and the failures of the output file. Every test runs against both
// binaries, which must print the same text. The numbers are checked against a calculation
// written here with plain loops: Kronecker products of the spin matrices, a Jacobi eigensolver,
// the evolution in the eigenbasis and the reduced density matrices by brute force.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/binaries.hpp"
#include "support/cases.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string table_name = "pe_vs_T.dat";
const int rows = 10000;

// Anisotropic chain in a weak field, switched to a ferromagnetic-leaning one in a stronger field.
const Couplings generic_before = anisotropic;
const Couplings generic_after = ferro_leaning;

// ---------------------------------------------------------------------------------------------
// The independent calculation.

unsigned long traced_pattern(int L, int n) {
  return std::stoul(subsystem_patterns.at({L, n}), nullptr, 2);
}

QuenchByLoops calculate(const Case& c, bool with_table) {
  const QuenchByLoops e = quench_by_loops(
      c.L, traced_pattern(c.L, c.n), xxz_chain(c.L, c.before.jxy, c.before.jz, c.before.hx),
      xxz_chain(c.L, c.after.jxy, c.after.jz, c.after.hx), with_table ? rows : 0);
  EXPECT_GT(e.before[1] - e.before[0], 1e-6) << "the initial state must be unique";
  return e;
}

// ---------------------------------------------------------------------------------------------
// Reading the output.

double number(const std::string& token) {
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  EXPECT_TRUE(!token.empty() && *end == '\0') << "'" << token << "'";
  return value;
}

// The values of a line in which every value is followed by one " ".
std::vector<std::string> values_of(const std::string& line) {
  std::vector<std::string> values;
  EXPECT_TRUE(!line.empty() && line.back() == ' ') << "'" << line << "'";
  std::size_t from = 0;
  for (std::size_t space; (space = line.find(' ', from)) != std::string::npos; from = space + 1)
    values.push_back(line.substr(from, space - from));
  EXPECT_EQ(from, line.size()) << "'" << line << "'";
  for (const std::string& v : values) EXPECT_FALSE(v.empty()) << "'" << line << "'";
  return values;
}

std::string basis_line(int sites) { return "Basis has " + std::to_string(1 << sites) + " states."; }

// The time of row k read as the decimal k / 100.
std::string decimal_time(int k) {
  std::string text = std::to_string(k / 100);
  const int hundredths = k % 100;
  if (hundredths != 0) {
    text += "." + std::to_string(hundredths / 10);
    if (hundredths % 10 != 0) text += std::to_string(hundredths % 10);
  }
  return text;
}

// The rows of a table that ends in a newline, each of them "time value".
std::vector<Row> rows_of(const std::string& table) {
  EXPECT_TRUE(!table.empty() && table.back() == '\n');
  std::vector<Row> result = read_rows(table);
  for (const Row& row : result) EXPECT_TRUE(row.well_formed) << "'" << row.time << " " << row.text << "'";
  return result;
}

// 10000 rows at the times 0, 0.01, ... 99.99, starting at 0.5, every value in [0, 0.5].
void expect_table_shape(const std::string& table) {
  const std::vector<Row> table_rows = rows_of(table);
  ASSERT_EQ(table_rows.size(), static_cast<std::size_t>(rows));
  EXPECT_EQ(table_rows[0].time, "0");
  EXPECT_EQ(table_rows[10].time, "0.1");
  EXPECT_EQ(table_rows[100].time, "1");
  EXPECT_EQ(table_rows[9999].time, "99.99");
  EXPECT_EQ(table_rows[0].text, "0.5");
  for (int k = 0; k < rows; ++k) {
    const Row& row = table_rows[k];
    ASSERT_EQ(row.time, decimal_time(k)) << "row " << k;
    const double pe = number(row.text);
    ASSERT_EQ(default_format(pe), row.text) << "row " << k;
    ASSERT_TRUE(pe >= 0.0 && pe <= 0.5) << "row " << k << ": " << row.text;
  }
}

// The ten console lines of a run up to its sweep: basis, two spectra, energy, pattern and the two
// partial bases. Checks only the lines that are there, so that a run cut short can be checked.
void expect_console_lines(const std::vector<std::string>& lines, int L, int n) {
  const std::size_t values = std::min(5, 1 << L);
  const std::string fixed[] = {basis_line(L),
                               "Low-lying states of T=0-Hamiltonian: ",
                               "",
                               "Low-lying states of quenched Hamiltonian: ",
                               "",
                               "Energy of initial state in quenched Hamiltonian: ",
                               "",
                               subsystem_patterns.at({L, n}),
                               basis_line(L - n),
                               basis_line(n)};
  ASSERT_LE(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("console line " + std::to_string(i + 1));
    if (i == 2 || i == 4) {
      const std::vector<std::string> spectrum = values_of(lines[i]);
      EXPECT_EQ(spectrum.size(), values);
      for (const std::string& v : spectrum) EXPECT_EQ(default_format(number(v)), v);
    } else if (i == 6) {
      EXPECT_EQ(default_format(number(lines[i])), lines[i]);
    } else {
      EXPECT_EQ(lines[i], fixed[i]);
    }
  }
}

// pe_vs_T.dat as a link to /dev/full: the first row of the table cannot be written, so the run
// prints everything before its sweep and then stops with its error. A run that does not stop is
// killed after `seconds`: at L = 10 a sweep that goes on writing into the void takes many minutes.
RunResult run_to_first_row(const std::string& binary, const std::string& cfg,
                           const std::string& seconds = "120") {
  ScratchDir dir;
  dir.write("params.cfg", cfg);
  fs::create_symlink("/dev/full", dir / table_name);
  return run_in(dir.path(), "/usr/bin/timeout", {"-s", "KILL", seconds, binary});
}

// timeout kills its own process group, itself included.
bool killed_at_deadline(const RunResult& r) {
  return r.term_signal == SIGKILL || r.status == 128 + SIGKILL;
}

void expect_table_error(const RunResult& r) {
  EXPECT_FALSE(killed_at_deadline(r)) << "the run went on after its first failed row";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(table_name), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

struct FullRun {
  RunResult result;
  std::vector<std::string> console;
  std::string table;
};

FullRun run_complete(const std::string& binary, const std::string& cfg) {
  ScratchDir dir;
  dir.write("params.cfg", cfg);
  FullRun run{run_in(dir.path(), binary), {}, ""};
  run.console = split_lines(run.result.out);
  if (fs::exists(dir / table_name)) run.table = dir.read(table_name);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  return run;
}

class EveryBinary : public ::testing::TestWithParam<std::string> {};

std::string name_of_binary(const ::testing::TestParamInfo<std::string>& p) {
  return binary_label(p.param);
}

// ---------------------------------------------------------------------------------------------
// Small chains, every console line and every row against the calculation above.

struct SmallCase {
  std::string name;
  Case c;
};

class SmallChain : public ::testing::TestWithParam<std::tuple<std::string, SmallCase>> {};

TEST_P(SmallChain, EveryLineMatchesTheIndependentCalculation) {
  const std::string& binary = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam()).c;
  const FullRun run = run_complete(binary, config(c));
  const QuenchByLoops e = calculate(c, true);

  ASSERT_EQ(run.console.size(), 10u) << run.result.out;
  expect_console_lines(run.console, c.L, c.n);
  const std::size_t shown = std::min(5, 1 << c.L);
  const std::vector<std::string> before = values_of(run.console[2]);
  const std::vector<std::string> after = values_of(run.console[4]);
  ASSERT_EQ(before.size(), shown);
  ASSERT_EQ(after.size(), shown);
  for (std::size_t k = 0; k < shown; ++k) {
    EXPECT_TRUE(printed_as(before[k], e.before[k])) << "level " << k << " before";
    EXPECT_TRUE(printed_as(after[k], e.after[k])) << "level " << k << " after";
  }
  EXPECT_TRUE(printed_as(run.console[6], e.energy)) << "energy";

  expect_table_shape(run.table);
  const std::vector<Row> table_rows = rows_of(run.table);
  ASSERT_EQ(table_rows.size(), static_cast<std::size_t>(rows));
  int wrong = 0;
  for (int k = 0; k < rows && wrong < 5; ++k)
    if (!printed_as(table_rows[k].text, e.pe[k])) {
      ++wrong;
      ADD_FAILURE() << "row " << k << ": " << table_rows[k].text << ", expected " << e.pe[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, SmallChain,
    ::testing::Combine(
        ::testing::ValuesIn(both_binaries),
        ::testing::Values(SmallCase{"L2n1", {2, 1, {0.3, 0.2, 1.5}, {1.2, -0.5, 0.2}}},
                          SmallCase{"L4n1", {4, 1, generic_before, generic_after}},
                          SmallCase{"L4n3", {4, 3, {-0.6, 1.3, 0.45}, {1.1, 0.2, -0.9}}},
                          SmallCase{"L6n2", {6, 2, generic_before, generic_after}})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, SmallCase>>& p) {
      return binary_label(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
    });

// ---------------------------------------------------------------------------------------------
// The grid: every pair prints its own pattern and partial bases before its sweep starts.

class AcceptedPair : public ::testing::TestWithParam<std::tuple<std::string, std::pair<int, int>>> {};

// Couplings all zero: the diagonalisations cost least, and the lines checked do not depend on them.
TEST_P(AcceptedPair, PrintsItsPatternAndPartialBases) {
  const std::string& binary = std::get<0>(GetParam());
  const int L = std::get<1>(GetParam()).first;
  const int n = std::get<1>(GetParam()).second;
  const RunResult r = run_to_first_row(binary, params_cfg(L, n, 0, 0, 0, 0, 0, 0));
  expect_table_error(r);
  const std::vector<std::string> lines = split_lines(r.out);
  EXPECT_EQ(lines.size(), 10u) << r.out;
  expect_console_lines(lines, L, n);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, AcceptedPair,
    ::testing::Combine(::testing::ValuesIn(both_binaries), ::testing::ValuesIn(pairs_up_to(10))),
    [](const ::testing::TestParamInfo<std::tuple<std::string, std::pair<int, int>>>& p) {
      return binary_label(std::get<0>(p.param)) + "_L" + std::to_string(std::get<1>(p.param).first) +
             "n" + std::to_string(std::get<1>(p.param).second);
    });

// A run at L = 12 spends minutes in its diagonalisations before the pattern line, so each is
// stopped after a second: what it printed by then must begin the lines of its own pair, and a run
// that gets to its sweep in that time is checked in full.
TEST_P(EveryBinary, LongestChainAcceptsEveryN) {
  for (int n = 1; n < 12; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const RunResult r = run_to_first_row(GetParam(), params_cfg(12, n, 0, 0, 0, 0, 0, 0), "1");
    const bool stopped = killed_at_deadline(r);
    std::vector<std::string> lines = split_lines(r.out);
    if (!r.out.empty() && r.out.back() != '\n') lines.pop_back();  // cut in the middle of a line
    ASSERT_FALSE(lines.empty()) << "status " << r.status << ", " << r.err;
    expect_console_lines(lines, 12, n);
    if (stopped) {
      // The deadline may also catch a run that has just reported its first failed row and is
      // on its way out (slow under the sanitizers).
      const std::string table_error = std::string("Error: cannot write to ") + table_name + "\n";
      EXPECT_TRUE(r.err.empty() || r.err == table_error) << r.err;
    } else {
      expect_table_error(r);
      EXPECT_EQ(lines.size(), 10u);
    }
  }
}

// Every pair around the grid is refused before anything happens: nothing on standard output, one
// line on standard error, no file created, an existing table left byte for byte.
TEST_P(EveryBinary, EveryPairOutsideTheGridIsRefused) {
  const std::string earlier = "0 0.5\n0.01 0.49";
  for (const auto& pair : pairs_outside_the_grid()) {
    SCOPED_TRACE("L = " + std::to_string(pair.first) + ", n = " + std::to_string(pair.second));
    const std::string cfg = params_cfg(pair.first, pair.second, 1, 0.5, 0.3, 0.8, -0.7, 0.6);
    for (bool with_table : {false, true}) {
      ScratchDir dir;
      dir.write("params.cfg", cfg);
      if (with_table) dir.write(table_name, earlier);
      const RunResult r = run_in(dir.path(), GetParam());
      ASSERT_EQ(r.status, 3);
      ASSERT_EQ(r.out, "");
      ASSERT_EQ(r.err, "Error: L out of bounds.\n");
      if (with_table)
        ASSERT_EQ(dir.read(table_name), earlier);
      else
        ASSERT_FALSE(fs::exists(fs::symlink_status(dir / table_name)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The table.

TEST_P(EveryBinary, TableHasTenThousandRowsAtExactTimes) {
  const FullRun run = run_complete(GetParam(), config({8, 5, generic_before, generic_after}));
  expect_table_shape(run.table);
  // The quench moves the block: the table is not the trivial one.
  EXPECT_NE(run.table.find(" 0.4"), std::string::npos);
}

TEST_P(EveryBinary, ShippedExampleRunsToAFullTable) {
  ScratchDir dir;
  fs::copy_file(fs::path(QUENCH_SOURCE_DIR) / "examples/default/params.cfg", dir / "params.cfg");
  const RunResult r = run_in(dir.path(), GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = split_lines(r.out);
  EXPECT_EQ(lines.size(), 10u) << r.out;
  expect_console_lines(lines, 10, 3);
  expect_table_shape(dir.read(table_name));
}

// The initial state is an eigenstate of the Hamiltonian after the quench: only its phase turns.
TEST_P(EveryBinary, IdenticalCouplingsKeepTheStateAndItsEnergy) {
  const Couplings same = {0.9, 0.4, 0.35};
  const FullRun run = run_complete(GetParam(), config({6, 3, same, same}));
  ASSERT_EQ(run.console.size(), 10u);
  EXPECT_EQ(run.console[2], run.console[4]);
  const double lowest = number(values_of(run.console[2])[0]);
  EXPECT_NEAR(number(run.console[6]), lowest, 1e-5 * std::abs(lowest));
  const std::vector<Row> table_rows = rows_of(run.table);
  ASSERT_EQ(table_rows.size(), static_cast<std::size_t>(rows));
  for (int k = 0; k < rows; ++k) ASSERT_EQ(table_rows[k].text, "0.5") << "row " << k;
}

// n picks the block and nothing else: the spectra, the energy and the times stay.
TEST_P(EveryBinary, ChangingOnlyNChangesOnlyTheBlockLinesAndValues) {
  const FullRun two = run_complete(GetParam(), config({6, 2, generic_before, generic_after}));
  const FullRun five = run_complete(GetParam(), config({6, 5, generic_before, generic_after}));
  ASSERT_EQ(two.console.size(), 10u);
  ASSERT_EQ(five.console.size(), 10u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(two.console[i], five.console[i]) << "line " << i + 1;
  expect_console_lines(two.console, 6, 2);
  expect_console_lines(five.console, 6, 5);
  const std::vector<Row> rows_two = rows_of(two.table);
  const std::vector<Row> rows_five = rows_of(five.table);
  ASSERT_EQ(rows_two.size(), static_cast<std::size_t>(rows));
  ASSERT_EQ(rows_five.size(), static_cast<std::size_t>(rows));
  int differing = 0;
  for (int k = 0; k < rows; ++k) {
    ASSERT_EQ(rows_two[k].time, rows_five[k].time) << "row " << k;
    if (rows_two[k].text != rows_five[k].text) ++differing;
  }
  EXPECT_GT(differing, rows / 2);
}

TEST_P(EveryBinary, ExistingTableIsReplaced) {
  ScratchDir dir;
  dir.write("params.cfg", config({4, 2, generic_before, generic_after}));
  std::string earlier;
  for (int k = 0; k < 2 * rows; ++k) earlier += "7 7\n";
  dir.write(table_name, earlier);
  const RunResult r = run_in(dir.path(), GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string table = dir.read(table_name);
  EXPECT_EQ(table.find("7 7"), std::string::npos);
  expect_table_shape(table);
}

// ---------------------------------------------------------------------------------------------
// The energy of the initial state.

// A mean over the spectrum after the quench cannot lie below its lowest level.
TEST_P(EveryBinary, EnergyNeverBelowTheLowestQuenchedLevel) {
  const std::vector<Case> cases = {
      {2, 1, {0.3, 0.2, 1.5}, {1.2, -0.5, 0.2}},
      {4, 2, {50.0, -30.0, 10.0}, {-20.0, 40.0, 5.0}},
      {6, 3, {1.0, -1.0, 0.2}, {1.0, 1.0, 0.2}},
      {6, 1, {1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
      {8, 4, {0.2, 3.0, 0.1}, {-2.0, 0.5, 1.5}},
      {8, 3, generic_before, generic_after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(config(c));
    const RunResult r = run_to_first_row(GetParam(), config(c));
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out << r.err;
    const double lowest = number(values_of(lines[4])[0]);
    const double energy = number(lines[6]);
    EXPECT_GE(energy, lowest - 1e-5 * std::abs(lowest) - 1e-10);
  }
}

// ---------------------------------------------------------------------------------------------
// The output file cannot be written: the run ends with its error as soon as that is known.

// A table that cannot be opened stops the run after the console lines of the quench, one that
// cannot be written at its first row after the pattern and the partial bases.
TEST_P(EveryBinary, UnwritableTableStopsTheRunWhereItFails) {
  const std::string cfg = config({4, 2, generic_before, generic_after});
  const RunResult full_disk = run_to_first_row(GetParam(), cfg);
  expect_table_error(full_disk);
  const std::vector<std::string> lines = split_lines(full_disk.out);
  ASSERT_EQ(lines.size(), 10u) << full_disk.out;
  expect_console_lines(lines, 4, 2);

  ScratchDir dir;
  dir.write("params.cfg", cfg);
  fs::create_directory(dir / table_name);
  const RunResult directory = run_in(dir.path(), GetParam());
  expect_table_error(directory);
  EXPECT_EQ(split_lines(directory.out), std::vector<std::string>(lines.begin(), lines.begin() + 7));
  EXPECT_TRUE(fs::is_directory(dir / table_name));
}

// Memory runs out at the first matrix of L = 12, long before the table: the run reports it like
// any other error and leaves the earlier table as it was. Only the straightforward route needs
// that matrix; the fast one fits its blocks into far less.
TEST(ReferenceRoute, MemoryExhaustionIsAnErrorAndKeepsTheEarlierTable) {
  ScratchDir dir;
  dir.write("params.cfg", params_cfg(12, 5, 1.0, 0.5, 0.3, 0.8, -0.7, 0.6));
  const std::string earlier = "0 0.5\n0.01 0.49";
  dir.write(table_name, earlier);
  const std::string limited = "ulimit -v 262144 && exec \"$0\"";  // 256 MiB of address space
  const RunResult r =
      run_in(dir.path(), "/bin/sh", {"-c", limited, reference_binary});
  if (r.out.rfind(basis_line(12), 0) != 0)
    GTEST_SKIP() << "the binary does not start under the limit (a sanitizer build?): " << r.err;
  EXPECT_EQ(r.out, basis_line(12) + "\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Error: not enough memory for this chain (std::bad_alloc)\n");
  EXPECT_EQ(dir.read(table_name), earlier);
}

// OpenBLAS retries the mapping of its 128 MiB work buffer forever when the address space is
// too small for it; a run must fail at once instead, before it prints anything.
TEST_P(EveryBinary, TooLittleAddressSpaceFailsAtOnce) {
  ScratchDir dir;
  dir.write("params.cfg", params_cfg(8, 3, 1.0, 0.5, 0.3, 0.8, -0.7, 0.6));
  const std::string earlier = "0 0.5\n0.01 0.49";
  dir.write(table_name, earlier);
  const std::string limited = "ulimit -v 102400 && exec timeout 60 \"$0\"";  // 100 MiB
  const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", limited, GetParam()});
  if (r.status == 127 || r.err.find("AddressSanitizer") != std::string::npos)
    GTEST_SKIP() << "the binary does not start under the limit (a sanitizer build?): " << r.err;
  EXPECT_EQ(r.status, 3) << r.err;  // 124 would be the hang
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: not enough memory", 0), 0u) << r.err;
  EXPECT_EQ(dir.read(table_name), earlier);
}

INSTANTIATE_TEST_SUITE_P(Run, EveryBinary, ::testing::ValuesIn(both_binaries), name_of_binary);

}  // namespace
