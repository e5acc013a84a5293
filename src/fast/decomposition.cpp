/*
 * Finds the lowest levels of four sector blocks and the state the evolution starts from, before
 * and after the quench. Control runs from solve_initial, which leaves the initial state in one
 * sector's component, to solve_quenched, which copies that component and attaches the block it
 * evolves under; quenched_energy then reads both. Each block goes to the dense or the Krylov
 * solver as its SectorPlan says, with the dense one as fallback where Krylov values might print
 * differently. An empty component means the state has no weight in that sector, and later steps
 * test just that.
 */
#include "fast/decomposition.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "fast/dense_levels.hpp"
#include "fast/lowest_levels.hpp"
#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

namespace {

// The eigenvalues 1..count of the dense block h (destroyed), ascending, with the vectors of the
// first `vectors` of them in z (dim x vectors) when z is given.
void lowest_pairs(std::vector<double>& h, int dim, int count, int vectors,
                  std::vector<double>& evals, std::vector<double>* z, const char* what) {
  // Without z there is nowhere to write vectors, so a caller may pass a count of vectors and still
  // get eigenvalues alone.
  if (!z) vectors = 0;
  evals.assign(static_cast<std::size_t>(count), 0.0);
  if (z) z->assign(static_cast<std::size_t>(dim) * vectors, 0.0);
  const int info =
      lowest_symmetric_pairs(h.data(), dim, count, vectors, evals.data(), z ? z->data() : nullptr);
  if (info == not_finite)
    throw std::runtime_error(std::string("the ") + what + " has an entry that is not a finite number");
  check_lapack(info, std::string("diagonalisation of the ") + what);
}

// Krylov levels that the caller needs: a failure of the solver is the run's.
Levels krylov_levels(const CsrBlock& h, int count, bool want_ground) {
  Levels levels = lowest_levels_krylov(h, count, want_ground);
  if (!levels.found()) throw std::runtime_error(levels.failure);
  return levels;
}

// The lowest levels of sector s into `part` by the plan's route, with the vector the plan wants;
// printed_as: the factor its values are printed with.
void find_levels(const SectorPlan& plan, const SectorBlocks& blocks, int s, double printed_as,
                 SectorPart& part, const char* what) {
  const bool want_vector = plan.vector != VectorRoute::none;
  switch (plan.levels) {
    case LevelRoute::krylov:
      lowest_of_block(blocks.compressed(s), part, want_vector);
      return;
    case LevelRoute::krylov_where_printed_alike:
      if (printed_levels_by_krylov(blocks.compressed(s), printed_as, part, want_vector)) return;
      break;
    case LevelRoute::dense:
      break;
  }
  // Reached by the dense route and by a declined Krylov attempt, so the dim x dim storage is not
  // built when Krylov levels are accepted.
  std::vector<double> h = blocks.dense(s);
  lowest_of_block(h, blocks.dim[s], part, want_vector, what);
}

// A block the state evolves in, kept in compressed rows for the propagator, and its levels.
// The rows are assembled as such (the dense block's numbers bit for bit); the dense block is
// built only where the dense solve gives the levels, and freed after it.
void evolving_block(const SectorPlan& plan, const SectorBlocks& blocks, int s, SectorPart& part) {
  part.hamiltonian = blocks.compressed(s);
  part.upper = gershgorin_upper(part.hamiltonian);
  if (plan.storage == Storage::compressed) {
    // No vector is asked for here or below: part.component already holds the initial state, which
    // an eigenvector of the quenched block would overwrite.
    lowest_of_block(part.hamiltonian, part, false);
    return;
  }
  if (plan.levels == LevelRoute::krylov_where_printed_alike &&
      printed_levels_by_krylov(part.hamiltonian, 1.0, part))
    return;
  std::vector<double> h = blocks.dense(s);
  lowest_of_block(h, blocks.dim[s], part, false, "quenched Hamiltonian");
}

}  // namespace

bool printed_levels_by_krylov(const CsrBlock& h, double printed_as, SectorPart& part,
                              bool want_vector) {
  if (h.dim == 0) return false;
  Levels levels = lowest_levels_krylov(h, 5, want_vector);
  // The dense solve does not depend on the Krylov route's convergence.
  if (!levels.found() || !krylov_levels_print_as_dense(levels.values, printed_as, row_sum_bound(h)))
    return false;
  part.evals = std::move(levels.values);
  // levels.ground holds the ground vectors one after another, so its first h.dim numbers are the
  // first vector.
  if (want_vector) part.component.assign(levels.ground.begin(), levels.ground.begin() + h.dim);
  return true;
}

Decomposition solve_initial(const SectorBlocks& blocks, double scale) {
  const double unit = power_of_two_above(scale);
  Decomposition d;
  std::array<SectorPlan, 4> plans;
  for (int s = 0; s < 4; ++s) {
    plans[s] = plan_block({blocks.sites, blocks.dim[s], BlockRole::may_hold_state});
    find_levels(plans[s], blocks, s, unit, d.parts[s], "initial Hamiltonian");
  }
  // The blocks are divided by unit, so the tolerance is too: scale / unit lies in [0.5, 1) for any
  // positive scale.
  const double tolerance = level_tolerance(scale / unit);
  const double e0 = lowest_five(d.parts).front();
  bool chosen = false;
  for (int s = 0; s < 4; ++s) {
    SectorPart& p = d.parts[s];
    const int dim = blocks.dim[s];
    const bool ground_here = !p.evals.empty() && p.evals.front() <= e0 + tolerance;
    // Each sector may arrive with a candidate vector; only the first one that reaches the lowest
    // level keeps it.
    if (chosen || !ground_here) p.component.clear();
    // Up to five levels are enough to notice a degeneracy but not to hold every copy, so the block
    // is solved again for the whole eigenspace.
    if (!chosen && ground_here && ground_multiplicity(p.evals, tolerance) > 1) {
      int k = 0;
      const std::vector<double> z = plans[s].storage == Storage::compressed
                                        ? ground_eigenspace(blocks.compressed(s), tolerance, k)
                                        : ground_eigenspace(blocks.dense(s), dim, tolerance, k);
      p.component = rule_state(z, dim, k);
    }
    // Updated only after the tests above, else the chosen sector would clear its own component.
    chosen = chosen || ground_here;
    // Scaled back last, because e0 and the tolerance are in divided units.
    for (double& e : p.evals) e *= unit;
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

Decomposition solve_quenched(const SectorBlocks& blocks, const std::array<SectorPlan, 4>& plans,
                             const Decomposition& initial) {
  Decomposition d;
  for (int s = 0; s < 4; ++s) {
    SectorPart& part = d.parts[s];
    if (!plans[s].evolves) {
      find_levels(plans[s], blocks, s, 1.0, part, "quenched Hamiltonian");
      continue;
    }
    part.component = initial.parts[s].component;
    evolving_block(plans[s], blocks, s, part);
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

std::array<bool, 4> holding_sectors(const Decomposition& initial) {
  std::array<bool, 4> holding{};
  for (int s = 0; s < 4; ++s) holding[s] = !initial.parts[s].component.empty();
  return holding;
}

// Five from each sector suffice, since a sector's sixth level cannot be among the five lowest
// overall. Equal levels from different sectors are all kept.
std::vector<double> lowest_five(const std::array<SectorPart, 4>& parts) {
  std::vector<double> all;
  for (const SectorPart& p : parts)
    all.insert(all.end(), p.evals.begin(), p.evals.begin() + std::min<std::size_t>(5, p.evals.size()));
  std::sort(all.begin(), all.end());
  if (all.size() > 5) all.resize(5);
  return all;
}

// Sums down each column, which is contiguous in memory; by symmetry this equals the row sum.
double row_sum_bound(const std::vector<double>& h, int dim) {
  double bound = 0.0;
  for (int b = 0; b < dim; ++b) {
    double sum = 0.0;
    for (int a = 0; a < dim; ++a) sum += std::abs(h[a + static_cast<std::size_t>(b) * dim]);
    bound = std::max(bound, sum);
  }
  return bound;
}

// frexp writes x as m 2^e with m in [0.5, 1), so 2^e lies strictly above x: 3 gives 4, and 4 gives
// 8. Zero gives 1, a harmless divisor.
double power_of_two_above(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  return std::ldexp(1.0, exponent);
}

void lowest_of_block(std::vector<double>& h, int dim, SectorPart& part, bool want_vector,
                     const char* what) {
  // An empty sector keeps an empty evals, which lowest_five and solve_initial both accept.
  if (dim == 0) return;
  std::vector<double> z;
  lowest_pairs(h, dim, std::min(5, dim), 1, part.evals, want_vector ? &z : nullptr, what);
  if (want_vector) part.component.assign(z.begin(), z.begin() + dim);
}

void lowest_of_block(const CsrBlock& h, SectorPart& part, bool want_vector) {
  if (h.dim == 0) return;
  Levels levels = krylov_levels(h, 5, want_vector);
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
    // lowest_pairs destroys its input, and a further round needs h intact.
    std::vector<double> work(h);
    lowest_pairs(work, dim, count, count, evals, &z, "initial Hamiltonian");
    k = ground_multiplicity(evals, tolerance);
    // A level above the ground one was seen, or there are no more to ask for. With dim 35 the
    // requests go 10, 20, 35. z has count columns, of which the first k span the ground level.
    if (k < count || count == dim) return z;
  }
}

// The Krylov route returns the vectors of every reported copy of the lowest level; a request
// of more levels than the level has copies shows all of them.
std::vector<double> ground_eigenspace(const CsrBlock& h, double tolerance, int& k) {
  for (int count = std::min(10, h.dim);; count = std::min(2 * count, h.dim)) {
    Levels levels = krylov_levels(h, count, true);
    // Capped by ground_count so that k never exceeds the vectors held in levels.ground. The exit
    // test uses the uncapped number, as a capped k could end the search early.
    k = std::min(ground_multiplicity(levels.values, tolerance), levels.ground_count);
    if (ground_multiplicity(levels.values, tolerance) < count || count == h.dim)
      return std::move(levels.ground);
  }
}

// Row a of z holds the overlaps of e_a with the k vectors, so its norm is |P e_a|. A row (0.3,
// 0.4) has norm 0.5 and weights 0.6 and 0.8, giving state[a] = 0.5. Rotating the basis leaves the
// projector, and so the state and its sign, unchanged up to rounding.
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
    // Sectors without the state are skipped; the others need the block that evolving_block stored.
    if (p.component.empty()) continue;
    std::vector<double> hc(p.component.size());
    multiply(p.hamiltonian, p.component.data(), hc.data());
    for (std::size_t a = 0; a < hc.size(); ++a) energy += p.component[a] * hc[a];
  }
  return energy;
}

}  // namespace fast
