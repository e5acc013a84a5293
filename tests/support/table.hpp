#ifndef QUENCH_TESTS_SUPPORT_TABLE_HPP
#define QUENCH_TESTS_SUPPORT_TABLE_HPP

// The one reader of pe_vs_T.dat, and the checks on the rows of a table as a run leaves them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace testing_support {

// One line of a table. A well-formed one is "time value" with exactly one space and a value
// that is a whole number; value is NaN where it is not.
struct Row {
  std::string time;
  std::string text;  // the value as printed
  double value = std::numeric_limits<double>::quiet_NaN();
  bool well_formed = false;
};

inline Row read_row(const std::string& line) {
  Row row;
  const std::size_t space = line.find(' ');
  row.time = line.substr(0, space);
  if (space == std::string::npos) return row;
  row.text = line.substr(space + 1);
  char* end = nullptr;
  const double value = std::strtod(row.text.c_str(), &end);
  row.well_formed = !row.text.empty() && *end == '\0' && row.text.find(' ') == std::string::npos;
  if (row.well_formed) row.value = value;
  return row;
}

// Every line of the table, in order; a last line without its newline is read too.
inline std::vector<Row> read_rows(const std::string& table) {
  std::vector<Row> rows;
  for (const std::string& line : split_lines(table)) rows.push_back(read_row(line));
  return rows;
}

// The values of the rows, NaN for a line that is not well formed.
inline std::vector<double> row_values(const std::string& table) {
  std::vector<double> values;
  for (const Row& row : read_rows(table)) values.push_back(row.value);
  return values;
}

// x as the stream prints it by default (six significant digits).
inline std::string default_format(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

// token is x written with the stream's default formatting (six significant digits).
inline ::testing::AssertionResult printed_as(const std::string& token, double x) {
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  if (token.empty() || *end != '\0')
    return ::testing::AssertionFailure() << "'" << token << "' is not a number";
  if (default_format(value) != token)
    return ::testing::AssertionFailure() << "'" << token << "' is not in the default format";
  if (std::abs(value - x) > 5e-6 * std::abs(x) + 1e-10)
    return ::testing::AssertionFailure() << "'" << token << "' is not " << x;
  return ::testing::AssertionSuccess();
}

// Every line is whole, "time value": the times 0, 0.01, ... in order as the stream prints
// them, the values error probabilities in [0, 0.5]. Returns the lines.
inline std::vector<std::string> expect_whole_rows(const std::string& table) {
  if (table.empty()) return {};
  EXPECT_EQ(table.back(), '\n') << "the table ends in a partial line";
  const std::vector<std::string> lines = split_lines(table);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Row row = read_row(lines[k]);
    const bool in_range = row.well_formed && std::isfinite(row.value) && row.value >= 0.0 &&
                          row.value <= 0.5;
    if (row.time != default_format(static_cast<double>(k) / 100) || !in_range) {
      ADD_FAILURE() << "line " << k << ": " << lines[k];
      break;
    }
  }
  return lines;
}

}  // namespace testing_support

#endif
