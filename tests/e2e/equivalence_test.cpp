// The two binaries on the same params.cfg: `quench` (symmetry sectors, blocked evolution) must
// print what `quench-reference` (dense decompositions, one product per time) prints, number
// for number, and write the same table. Where the reference needs more than a few seconds for
// the whole sweep, it is stopped once its table holds the first rows and only those are
// compared; the in-process test compares sampled rows over the whole sweep at full precision.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/binaries.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const int all_rows = 10000;
const std::string table_name = "pe_vs_T.dat";
const std::string partial_table = "pe_vs_T.dat.partial";

struct Comparison {
  Case chain;
  const char* family;
  int reference_rows;  // all_rows, or the first rows of the table the reference is given time for
};

void PrintTo(const Comparison& c, std::ostream* os) { *os << describe(c.chain); }

std::string case_name(const ::testing::TestParamInfo<Comparison>& info) {
  return "L" + std::to_string(info.param.chain.L) + "_n" + std::to_string(info.param.chain.n) +
         "_" + info.param.family;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the reference in dir until its table holds `rows` complete lines, then kills it; with
// all_rows it runs to the end. The rows grow in the partial table, which becomes the table only
// at the end of the run.
RunResult run_reference(const ScratchDir& dir, int rows) {
  if (rows >= all_rows) return run_in(dir.path(), reference_binary);
  return run_in(dir.path(), reference_binary, {}, [&] {
    return count_lines(dir.read(partial_table)) >= static_cast<std::size_t>(rows);
  });
}

// The table of a finished run, or the rows a stopped one left.
std::string table_of(const ScratchDir& dir) {
  return fs::exists(dir / table_name) ? dir.read(table_name) : dir.read(partial_table);
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1)
    fields.push_back(line.substr(start, space - start));
  fields.push_back(line.substr(start));
  return fields;
}

// Console lines agree field by field: numbers as same_number says, other text exactly.
void expect_same_console(const std::string& fast, const std::string& reference) {
  const std::vector<std::string> a = split_lines(fast), b = split_lines(reference);
  ASSERT_EQ(a.size(), b.size()) << "quench:\n" << fast << "reference:\n" << reference;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::vector<std::string> fa = split_fields(a[i]), fb = split_fields(b[i]);
    ASSERT_EQ(fa.size(), fb.size()) << "line " << i + 1 << ": " << a[i] << " | " << b[i];
    for (std::size_t k = 0; k < fa.size(); ++k) {
      double x = 0.0, y = 0.0;
      if (parse_number(fa[k], x) && parse_number(fb[k], y))
        EXPECT_TRUE(same_number(x, y)) << "line " << i + 1 << ": " << a[i] << " | " << b[i];
      else
        EXPECT_EQ(fa[k], fb[k]) << "line " << i + 1;
    }
  }
}

// The first value line of the console: the lowest levels before the quench.
std::vector<double> initial_levels(const std::string& console) {
  const std::vector<std::string> lines = split_lines(console);
  std::vector<double> levels;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("Low-lying states of T=0-Hamiltonian", 0) != 0) continue;
    std::istringstream in(lines[i + 1]);
    for (double v; in >> v;) levels.push_back(v);
  }
  return levels;
}

struct TableDifference {
  double largest = 0.0;
  int sixth_digit_steps = 0;  // rows that differ by one unit in the sixth digit
};

// The first `rows` rows of both tables: the same time text, values as same_printed_value says.
TableDifference compare_tables(const std::string& fast, const std::string& reference,
                               std::size_t rows) {
  TableDifference d;
  const std::vector<Row> a = read_rows(fast), b = read_rows(reference);
  EXPECT_EQ(a.size(), static_cast<std::size_t>(all_rows));
  EXPECT_GE(b.size(), rows);
  int mismatches = 0;
  std::string first;
  for (std::size_t i = 0; i < std::min({rows, a.size(), b.size()}); ++i) {
    const bool parsed = a[i].well_formed && b[i].well_formed;
    const double x = a[i].value, y = b[i].value;
    if (parsed) {
      d.largest = std::max(d.largest, std::abs(x - y));
      if (std::abs(x - y) > 1e-9) ++d.sixth_digit_steps;
    }
    if (parsed && a[i].time == b[i].time && same_printed_value(x, y)) continue;
    if (mismatches++ == 0)
      first = "row " + std::to_string(i + 1) + ": " + a[i].time + " " + a[i].text + " | " +
              b[i].time + " " + b[i].text;
  }
  EXPECT_EQ(mismatches, 0) << "first " << first;
  return d;
}

class BinariesAgree : public ::testing::TestWithParam<Comparison> {};

TEST_P(BinariesAgree, OnConsoleAndTable) {
  const Comparison& c = GetParam();
  ScratchDir fast_dir, reference_dir;
  fast_dir.write("params.cfg", config(c.chain));
  reference_dir.write("params.cfg", config(c.chain));

  const RunResult fast = run_in(fast_dir.path(), quench_binary);
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_EQ(fast.err, "");
  const RunResult reference = run_reference(reference_dir, c.reference_rows);
  if (c.reference_rows >= all_rows) {
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.err, "");
  }

  // With a degenerate ground level and a non-diagonal Hamiltonian the two routes may start
  // from different states: such a case would not test anything here.
  const std::vector<double> levels = initial_levels(reference.out);
  ASSERT_GE(levels.size(), 2u) << reference.out;
  if (!ising(c.chain.before)) {
    ASSERT_LT(levels[0], levels[1]) << "degenerate start: " << reference.out;
  }

  expect_same_console(fast.out, reference.out);
  const TableDifference d = compare_tables(fast_dir.read(table_name), table_of(reference_dir),
                                           static_cast<std::size_t>(c.reference_rows));
  std::cout << "  rows compared " << c.reference_rows << ", largest difference " << d.largest
            << ", sixth-digit steps " << d.sixth_digit_steps << std::endl;
}

// Every pair up to L = 8 at least once, four at L = 10; every coupling family at a few pairs;
// product starts where their blocks have 32 rows.
// The reference's cost per row grows with 2^n (one dense eigenproblem each) and its set-up
// with 2^L: L = 8 with n >= 5 and L = 10 are compared on the first rows only.
const Comparison cases[] = {
    {{2, 1, anisotropic, ferro_leaning}, "generic", all_rows},
    {{2, 1, neel_like, anisotropic}, "neel", all_rows},
    {{4, 1, all_negative, all_negative_after}, "negative", all_rows},
    {{4, 1, all_zero, ferro_leaning}, "blank", all_rows},
    {{4, 2, neel_like, anisotropic}, "neel", all_rows},
    {{4, 2, xxz_without_field, anisotropic}, "nofield", all_rows},
    {{4, 3, xx_in_field, transverse_ising}, "zeros", all_rows},
    {{4, 3, ferromagnetic_ising, mixed_after}, "ferro", all_rows},
    {{6, 1, ferromagnetic_ising, ferro_leaning}, "ferro", all_rows},
    {{6, 1, neel_like, ising_after}, "isingToIsing", all_rows},
    {{6, 2, mixed, mixed_after}, "mixed", all_rows},
    {{6, 2, anisotropic, anisotropic}, "unchanged", all_rows},
    {{6, 3, anisotropic, ferro_leaning}, "generic", all_rows},
    {{6, 3, strong_neel_like, xx_in_field}, "neelToXX", all_rows},
    {{6, 4, all_zero, anisotropic}, "blank", all_rows},
    {{6, 4, anisotropic, xxz_without_field}, "fieldoff", all_rows},
    {{6, 5, xxz_without_field, mixed}, "nofield", all_rows},
    {{8, 1, anisotropic, ferro_leaning}, "generic", all_rows},
    {{8, 2, neel_like, anisotropic}, "neel", all_rows},
    {{8, 3, all_negative, all_negative_after}, "negative", all_rows},
    {{8, 4, ferromagnetic_ising, ferro_leaning}, "ferro", all_rows},
    {{8, 5, neel_like, anisotropic}, "neel", 2000},
    {{8, 5, mixed, mixed_after}, "mixed", 2000},
    {{8, 6, xx_in_field, transverse_ising}, "zeros", 2000},
    {{8, 7, anisotropic, ferro_leaning}, "generic", 1000},
    {{10, 1, anisotropic, ferro_leaning}, "generic", 300},
    {{10, 3, neel_like, anisotropic}, "neel", 300},
    {{10, 5, mixed, mixed_after}, "mixed", 300},
    {{10, 5, neel_like, anisotropic}, "neel", 300},
};

INSTANTIATE_TEST_SUITE_P(Cases, BinariesAgree, ::testing::ValuesIn(cases), case_name);

}  // namespace
