#ifndef QUENCH_TESTS_SUPPORT_TABLE_HPP
#define QUENCH_TESTS_SUPPORT_TABLE_HPP

// Checks on the rows of pe_vs_T.dat as a run leaves them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace testing_support {

// Every line is whole, "time value": the times 0, 0.01, ... in order as the stream prints
// them, the values error probabilities in [0, 0.5]. Returns the lines.
inline std::vector<std::string> expect_whole_rows(const std::string& table) {
  if (table.empty()) return {};
  EXPECT_EQ(table.back(), '\n') << "the table ends in a partial line";
  const std::vector<std::string> lines = split_lines(table);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::ostringstream time;
    time << static_cast<double>(k) / 100;
    const std::string& line = lines[k];
    if (line.rfind(time.str() + " ", 0) != 0) {
      ADD_FAILURE() << "line " << k << ": " << line;
      break;
    }
    const std::string value = line.substr(time.str().size() + 1);
    char* end = nullptr;
    const double pe = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(pe) || pe < 0.0 || pe > 0.5) {
      ADD_FAILURE() << "line " << k << ": " << line;
      break;
    }
  }
  return lines;
}

}  // namespace testing_support

#endif
