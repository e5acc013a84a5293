#ifndef QUENCH_TESTS_EQUIVALENCE_CASES_HPP
#define QUENCH_TESTS_EQUIVALENCE_CASES_HPP

// What the two routes of a quench share in the equivalence tests: the coupling sets and the
// tolerances by which two results count as the same.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace equivalence {

struct Couplings {
  double jxy;
  double jz;
  double hx;
};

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

}  // namespace equivalence

#endif
