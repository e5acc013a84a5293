#ifndef QUENCH_TESTS_SUPPORT_CASES_HPP
#define QUENCH_TESTS_SUPPORT_CASES_HPP

// The chains the suites run: couplings, (L, n, couplings) cases and their params.cfg, the grid
// of accepted pairs with the block each one shows, and the tolerances by which two results of
// the two routes count as the same.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

namespace testing_support {

struct Couplings {
  double jxy;
  double jz;
  double hx;
  Couplings times(double f) const { return {jxy * f, jz * f, hx * f}; }
};

// One quench of one chain.
struct Case {
  int L;
  int n;
  Couplings before;
  Couplings after;
};

inline std::string config(const Case& c) {
  return params_cfg(c.L, c.n, c.before.jxy, c.before.jz, c.before.hx, c.after.jxy, c.after.jz,
                    c.after.hx);
}

inline std::string describe(const Case& c) {
  std::ostringstream s;
  s << "L " << c.L << ", n " << c.n << ", Jxy Jz hx " << c.before.jxy << " " << c.before.jz << " "
    << c.before.hx << " -> " << c.after.jxy << " " << c.after.jz << " " << c.after.hx;
  return s.str();
}

// The model's parameter map of a coupling set, for the tests that run a route in process.
inline std::map<std::string, double> model(const Couplings& c) {
  return {{"Jxy", c.jxy}, {"Jz", c.jz}, {"hx", c.hx}};
}

// An Ising start: the Hamiltonian before the quench is diagonal and its ground level
// degenerate; both routes start from the configuration of lowest position in it.
inline bool ising(const Couplings& c) { return c.jxy == 0.0 && c.hx == 0.0; }

// Coupling sets. The generic ones have a non-degenerate ground level before the quench, which
// the tests check before they compare.
const Couplings anisotropic = {1.0, 0.5, 0.3};
const Couplings ferro_leaning = {0.8, -0.7, 0.6};
const Couplings all_negative = {-1.0, -0.4, -0.5};
const Couplings all_negative_after = {-0.6, -1.2, -0.3};
const Couplings xx_in_field = {1.0, 0.0, 0.4};
const Couplings transverse_ising = {0.0, 1.0, 0.7};
const Couplings xxz_without_field = {0.7, 1.3, 0.0};
const Couplings mixed = {-0.5, 1.5, 0.8};
const Couplings mixed_after = {1.2, -0.3, -0.9};
const Couplings neel_like = {0.0, 1.0, 0.0};
const Couplings strong_neel_like = {0.0, 2.5, 0.0};
const Couplings ferromagnetic_ising = {0.0, -1.0, 0.0};
const Couplings all_zero = {0.0, 0.0, 0.0};
const Couplings ising_after = {0.0, -0.5, 0.0};
const Couplings strong_field = {0.1, 0.2, 3.0};
const Couplings ferro_leaning_nudged = {0.8, -0.7, 0.601};

// Two numbers the routes computed in different ways: equal to 1e-10 relative, or to 1e-12
// absolute for values that are rounding noise around zero.
inline bool same_number(double a, double b) {
  const double diff = std::abs(a - b);
  return diff <= 1e-12 || diff <= 1e-10 * std::max(std::abs(a), std::abs(b));
}

// One unit in the sixth significant digit of a value printed with six digits.
inline double sixth_digit_unit(double v) {
  if (v == 0.0) return 0.0;
  return std::pow(10.0, std::floor(std::log10(std::abs(v))) - 5.0);
}

// Two printed error probabilities of the same time: within 1e-9, or one unit apart in the
// sixth digit when the exact value lies on a rounding boundary.
inline bool same_printed_value(double a, double b) {
  const double diff = std::abs(a - b);
  const double unit = std::max(sixth_digit_unit(a), sixth_digit_unit(b));
  return diff <= 1e-9 || diff <= unit * (1.0 + 1e-9);
}

// The whole of text as a number, or false.
inline bool parse_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The grid of accepted pairs, each with its block as the console shows it (site L - 1 first,
// 0 for a block site): written out by hand, not computed.
const std::map<std::pair<int, int>, std::string> subsystem_patterns = {
    {{2, 1}, "10"},
    {{4, 1}, "1101"},
    {{4, 2}, "1001"},
    {{4, 3}, "1000"},
    {{6, 1}, "111011"},
    {{6, 2}, "110011"},
    {{6, 3}, "110001"},
    {{6, 4}, "100001"},
    {{6, 5}, "100000"},
    {{8, 1}, "11110111"},
    {{8, 2}, "11100111"},
    {{8, 3}, "11100011"},
    {{8, 4}, "11000011"},
    {{8, 5}, "11000001"},
    {{8, 6}, "10000001"},
    {{8, 7}, "10000000"},
    {{10, 1}, "1111101111"},
    {{10, 2}, "1111001111"},
    {{10, 3}, "1111000111"},
    {{10, 4}, "1110000111"},
    {{10, 5}, "1110000011"},
    {{10, 6}, "1100000011"},
    {{10, 7}, "1100000001"},
    {{10, 8}, "1000000001"},
    {{10, 9}, "1000000000"},
    {{12, 1}, "111111011111"},
    {{12, 2}, "111110011111"},
    {{12, 3}, "111110001111"},
    {{12, 4}, "111100001111"},
    {{12, 5}, "111100000111"},
    {{12, 6}, "111000000111"},
    {{12, 7}, "111000000011"},
    {{12, 8}, "110000000011"},
    {{12, 9}, "110000000001"},
    {{12, 10}, "100000000001"},
    {{12, 11}, "100000000000"},
};

inline bool in_grid(int L, int n) { return subsystem_patterns.count({L, n}) != 0; }

// The pairs the binaries are built for: the grid above, and with the build's QUENCH_MAX_L
// beyond 12 the even chains up to it, every n.
inline bool in_built_grid(int L, int n) {
  return in_grid(L, n) || (L > 12 && L <= QUENCH_MAX_L && L % 2 == 0 && n >= 1 && n < L);
}

// The accepted pairs with L up to longest, in the order of the grid.
inline std::vector<std::pair<int, int>> pairs_up_to(int longest) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& entry : subsystem_patterns)
    if (entry.first.first <= longest) pairs.push_back(entry.first);
  return pairs;
}

// Pairs around the grid on every side, none of them accepted.
inline std::vector<std::pair<int, int>> pairs_outside_the_grid() {
  std::vector<std::pair<int, int>> refused;
  for (int L : {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, QUENCH_MAX_L + 1,
                QUENCH_MAX_L + 2, 100})
    for (int n : {-100, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100})
      if (!in_built_grid(L, n)) refused.emplace_back(L, n);
  return refused;
}

}  // namespace testing_support

#endif
