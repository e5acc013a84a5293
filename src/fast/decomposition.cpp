#include "fast/decomposition.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

namespace {

// The eigenvalues 1..count of the dense block h (destroyed), ascending, with their vectors in z
// (dim x count) when asked for.
void lowest_pairs(std::vector<double>& h, int dim, int count, std::vector<double>& evals,
                  std::vector<double>* z, const char* what) {
  evals.assign(static_cast<std::size_t>(dim), 0.0);
  if (z) z->assign(static_cast<std::size_t>(dim) * count, 0.0);
  int found = 0, info = 0;
  mysyevr(z ? 'V' : 'N', dim, h.data(), dim, 1, count, evals.data(), z ? z->data() : nullptr, dim,
          &found, &info);
  check_lapack(info, std::string("diagonalisation of the ") + what);
  evals.resize(static_cast<std::size_t>(found));
}

// Whether every value, times `factor`, prints its six significant digits as any number within
// 1e-10 of it (relative) does, and lies clear of zero: a level within 1e-10 of the block's
// bound from zero is rounding in either route. Outside the range where decimal steps are
// plain doubles, no value counts as clear.
bool clear_of_printing_boundaries(const std::vector<double>& values, double factor,
                                  double bound) {
  for (double v : values) {
    const double x = std::abs(v * factor);
    if (!(std::abs(v) > 1e-10 * bound) || !(x > 1e-290 && x < 1e290)) return false;
    const double step = std::pow(10.0, std::floor(std::log10(x)) - 5);
    const double steps = x / step;
    if (std::abs(steps - std::floor(steps) - 0.5) * step < 1e-10 * x) return false;
  }
  return true;
}

}  // namespace

bool printed_levels_by_krylov(const CsrBlock& h, double printed_as, SectorPart& part) {
  if (h.dim == 0) return false;
  Levels levels;
  try {
    levels = lowest_levels(h, 5, false);
  } catch (const std::runtime_error&) {  // the dense solve does not depend on convergence
    return false;
  }
  if (!clear_of_printing_boundaries(levels.values, printed_as, row_sum_bound(h))) return false;
  part.evals = std::move(levels.values);
  return true;
}

std::vector<double> lowest_five(const std::array<SectorPart, 4>& parts) {
  std::vector<double> all;
  for (const SectorPart& p : parts)
    all.insert(all.end(), p.evals.begin(), p.evals.begin() + std::min<std::size_t>(5, p.evals.size()));
  std::sort(all.begin(), all.end());
  if (all.size() > 5) all.resize(5);
  return all;
}

double row_sum_bound(const std::vector<double>& h, int dim) {
  double bound = 0.0;
  for (int b = 0; b < dim; ++b) {
    double sum = 0.0;
    for (int a = 0; a < dim; ++a) sum += std::abs(h[a + static_cast<std::size_t>(b) * dim]);
    bound = std::max(bound, sum);
  }
  return bound;
}

double power_of_two_above(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  return std::ldexp(1.0, exponent);
}

void lowest_of_block(std::vector<double>& h, int dim, SectorPart& part, bool want_vector,
                     const char* what) {
  if (dim == 0) return;
  std::vector<double> z;
  lowest_pairs(h, dim, std::min(5, dim), part.evals, want_vector ? &z : nullptr, what);
  if (want_vector) part.component.assign(z.begin(), z.begin() + dim);
}

void lowest_of_block(const CsrBlock& h, SectorPart& part, bool want_vector) {
  if (h.dim == 0) return;
  Levels levels = lowest_levels(h, 5, want_vector);
  part.evals = std::move(levels.values);
  if (want_vector) part.component.assign(levels.ground.begin(), levels.ground.begin() + h.dim);
}

int ground_multiplicity(const std::vector<double>& evals, double tolerance) {
  int k = 0;
  while (k < static_cast<int>(evals.size()) && evals[k] <= evals.front() + tolerance) ++k;
  return k;
}

std::vector<double> ground_eigenspace(const std::vector<double>& h, int dim, double tolerance,
                                      int& k) {
  std::vector<double> evals, z;
  for (int count = std::min(10, dim);; count = std::min(2 * count, dim)) {
    std::vector<double> work(h);
    lowest_pairs(work, dim, count, evals, &z, "initial Hamiltonian");
    k = ground_multiplicity(evals, tolerance);
    if (k < count || count == dim) return z;
  }
}

// lowest_levels returns the vectors of every reported copy of the lowest level; a request of
// more levels than the level has copies shows all of them.
std::vector<double> ground_eigenspace(const CsrBlock& h, double tolerance, int& k) {
  for (int count = std::min(10, h.dim);; count = std::min(2 * count, h.dim)) {
    Levels levels = lowest_levels(h, count, true);
    k = std::min(ground_multiplicity(levels.values, tolerance), levels.ground_count);
    if (ground_multiplicity(levels.values, tolerance) < count || count == h.dim)
      return std::move(levels.ground);
  }
}

std::vector<double> rule_state(const std::vector<double>& z, int dim, int k) {
  const double negligible = 1e-8;
  for (int a = 0; a < dim; ++a) {
    double norm2 = 0.0;
    for (int j = 0; j < k; ++j) norm2 += z[a + static_cast<std::size_t>(j) * dim] * z[a + static_cast<std::size_t>(j) * dim];
    if (std::sqrt(norm2) <= negligible) continue;
    std::vector<double> state(static_cast<std::size_t>(dim), 0.0);
    for (int j = 0; j < k; ++j) {
      const double weight = z[a + static_cast<std::size_t>(j) * dim] / std::sqrt(norm2);
      for (int b = 0; b < dim; ++b) state[b] += weight * z[b + static_cast<std::size_t>(j) * dim];
    }
    return state;
  }
  throw std::runtime_error("the ground level of the initial Hamiltonian has no basis vector in it");
}

double quenched_energy(const Decomposition& quenched) {
  double energy = 0.0;
  for (const SectorPart& p : quenched.parts) {
    if (p.component.empty()) continue;
    std::vector<double> hc(p.component.size());
    multiply(p.hamiltonian, p.component.data(), hc.data());
    for (std::size_t a = 0; a < hc.size(); ++a) energy += p.component[a] * hc[a];
  }
  return energy;
}

}  // namespace fast
