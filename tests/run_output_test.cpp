/*
 * Holds write_rows to the exact text of a reference formatter. On a default-formatted stream the
 * reference is snprintf with %g at the stream's precision; on a stream with other flags, width,
 * precision or locale it is operator<< on a second stream set alike. Both tests collect the output
 * through one helper, which takes the row count from the times, so the two columns must be equally
 * long.
 */
#include "run_output.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Rows as printf's %.<precision>g writes them, which is what a default-formatted stream does.
std::string printf_rows(const std::vector<double>& times, const std::vector<double>& values,
                        int precision) {
  std::string rows;
  // At precision 17, the largest used here, a number takes at most 24 characters, as
  // -2.2250738585072014e-308 does, so a row needs 50 and the terminator.
  char line[256];
  for (std::size_t t = 0; t < times.size(); ++t) {
    std::snprintf(line, sizeof line, "%.*g %.*g\n", precision, times[t], precision, values[t]);
    rows += line;
  }
  return rows;
}

std::string written(std::ostringstream& out, const std::vector<double>& times,
                    const std::vector<double>& values) {
  write_rows(out, times.data(), values.data(), static_cast<int>(times.size()));
  return out.str();
}

// Values at the switches of %g's notation, at its rounding boundaries and at the ends of the
// double range.
const std::vector<double> awkward = {
    0.0, -0.0, 0.5, 0.01, 99.99, 1e-4, 9.999995e-5, 1e-5, 0.4999995, 0.49999949999999,
    999999.5, 999999.4, 1e16, 123456789.0, -2.5e-7, DBL_MIN, DBL_TRUE_MIN, DBL_MAX,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::nextafter(1.0, 0.0), 1.0 / 3.0};

TEST(Rows, AsPrintfGeneralAtEveryPrecisionOfTheDefaultFormat) {
  std::vector<double> times;
  for (std::size_t k = 0; k < awkward.size(); ++k) times.push_back(0.01 * static_cast<double>(k));
  // At precision 6, for instance, 999999.4 stays 999999 while 999999.5 rounds up into the other
  // notation, 1e+06.
  for (int precision : {1, 2, 6, 10, 15, 17}) {
    std::ostringstream out, swapped;
    out.precision(precision);
    swapped.precision(precision);
    EXPECT_EQ(written(out, times, awkward), printf_rows(times, awkward, precision))
        << "precision " << precision;
    // The swap sends the awkward values through the first column too.
    EXPECT_EQ(written(swapped, awkward, times), printf_rows(awkward, times, precision))
        << "precision " << precision << ", the columns swapped";
  }
}

// A decimal comma, as some locales write numbers.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// A stream set otherwise keeps its own formatting, whatever it is.
TEST(Rows, AsTheStreamWritesThemWhereItIsNotTheDefaultFormat) {
  const std::vector<double> times = {0.0, 0.01, 100.0};
  const std::vector<double> values = {0.5, 1e-9, 0.4999995};
  // The locale owns the facet created for it and deletes it with its last copy.
  const std::vector<void (*)(std::ostream&)> settings = {
      [](std::ostream& s) { s << std::scientific; },
      [](std::ostream& s) { s << std::fixed << std::setprecision(3); },
      [](std::ostream& s) { s << std::showpoint; },
      [](std::ostream& s) { s << std::showpos; },
      [](std::ostream& s) { s << std::uppercase << std::setprecision(2); },
      [](std::ostream& s) { s << std::setprecision(40); },
      [](std::ostream& s) { s << std::setprecision(0); },
      [](std::ostream& s) { s << std::setw(12); },
      [](std::ostream& s) { s.imbue(std::locale(std::locale::classic(), new DecimalComma)); },
  };
  for (std::size_t k = 0; k < settings.size(); ++k) {
    // Each setting goes to two fresh streams because a width is used up by the first item written:
    // after setw(12) only the first time is padded, and write_rows must match that.
    std::ostringstream out, expected;
    settings[k](out);
    settings[k](expected);
    for (std::size_t t = 0; t < times.size(); ++t)
      expected << times[t] << " " << values[t] << "\n";
    EXPECT_EQ(written(out, times, values), expected.str()) << "setting " << k;
  }
}

}  // namespace
