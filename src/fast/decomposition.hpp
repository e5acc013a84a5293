#ifndef QUENCH_FAST_DECOMPOSITION_HPP
#define QUENCH_FAST_DECOMPOSITION_HPP

// The two Hamiltonians in the four sectors of {1, R, F, RF}: the lowest eigenvalues of every
// sector, the initial state (the ground state before the quench) in the sectors it lives in,
// and there the quenched blocks it evolves under. Real dense solvers on blocks built straight
// from the matrix elements; only the loops over sectors and configurations depend on L.

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "chain_terms.hpp"
#include "fast/lowest_levels.hpp"
#include "fast/sector_hamiltonian.hpp"
#include "fast/sectors.hpp"
#include "parameters.hpp"
#include "pow2.hpp"

namespace fast {

// One sector's part of a decomposition and of the initial state.
struct SectorPart {
  std::vector<double> evals;      // the lowest eigenvalues, ascending
  std::vector<double> component;  // the initial state in the sector basis; empty if zero
  SparseBlock hamiltonian;        // after the quench, in the sectors the state lives in
  double upper = 0.0;             // no eigenvalue of that block lies above
};

struct Decomposition {
  std::array<SectorPart, 4> parts;
  std::vector<double> lowest;  // the lowest eigenvalues over all sectors, at most five
};

// The largest sector of a 12-site chain, (R, F) = (+, +): (4096 + 64 + 0 + 64) / 4 orbits. Blocks
// up to it are solved dense as they always were, so a wide build prints what the default build
// prints on every chain the latter has; larger blocks are never held dense.
constexpr int dense_sector_max_dim = 1056;
inline bool solved_sparse(int dim) { return dim > dense_sector_max_dim; }

// Where only a block's lowest eigenvalues are wanted, the Krylov route is faster than a dense
// solve above this dimension (bench/lowest_levels crossover). Its values agree with the dense
// ones to the last digits, far below the printed six; a vector that goes into the table still
// comes from the dense solve.
inline bool values_by_krylov(int dim) { return dim > dense_levels_max_dim; }

// The lowest levels of a block whose values are only printed (times printed_as), by the Krylov
// route. False, with `part` untouched, where that route fails, or where a value lies so near
// zero or so near a rounding boundary of the six printed digits that the dense solve, which
// such blocks always took, might print it otherwise: the caller then solves the block dense.
bool printed_levels_by_krylov(const CsrBlock& h, double printed_as, SectorPart& part);

// The lowest five eigenvalues over all parts, ascending.
std::vector<double> lowest_five(const std::array<SectorPart, 4>& parts);

// The largest absolute row sum of a column-major symmetric block: a bound on its norm, and the
// scale every tolerance of this route is measured against.
double row_sum_bound(const std::vector<double>& h, int dim);

// The power of two just above x > 0. Dividing by it is exact, so couplings scaled by a power of
// two give bit-identical blocks, and every other factor rounds the same way as order-one ones.
double power_of_two_above(double x);

// The lowest eigenvalues of one sector's dense block h (destroyed), with the vector of the
// lowest when asked for; `what` names the Hamiltonian in an error.
void lowest_of_block(std::vector<double>& h, int dim, SectorPart& part, bool want_vector,
                     const char* what);

// The same from the sparse block, by lowest_levels: a degenerate level keeps its copies.
void lowest_of_block(const CsrBlock& h, SectorPart& part, bool want_vector);

// The number of eigenvalues within the tolerance of the lowest.
int ground_multiplicity(const std::vector<double>& evals, double tolerance);

// An orthonormal basis (dim x k) of the ground eigenspace of the block h, however many vectors
// it holds: the request grows until a level above the ground one is seen.
std::vector<double> ground_eigenspace(const std::vector<double>& h, int dim, double tolerance,
                                      int& k);
std::vector<double> ground_eigenspace(const CsrBlock& h, double tolerance, int& k);

// The state a degenerate ground level starts from, whatever basis of it the solver returned:
// P e_a / |P e_a| for the projector P onto the level and the first basis vector e_a whose
// projection is not negligible. Projections carry the solver's rounding relative to the block's
// scale, so only those far above it count.
std::vector<double> rule_state(const std::vector<double>& z, int dim, int k);

// <psi|H|psi> of the initial state in the quenched Hamiltonian.
double quenched_energy(const Decomposition& quenched);

// The ground states of a diagonal Hamiltonian: the configuration of lowest position among those
// of lowest energy, as a dense diagonalisation of the full matrix takes it.
template <int L>
Decomposition diagonal_ground_state(const parameters& parms,
                                    const std::vector<SymmetrySector<L>>& sectors) {
  Decomposition d;
  std::vector<double> energy(pow2<L>(), 0.0);
  for (int c = 0; c < pow2<L>(); ++c)
    chain_terms<L>(parms, std::bitset<L>(static_cast<unsigned long>(c)),
                   [&](const std::bitset<L>& bra, double value) {
                     if (bra.to_ulong() == static_cast<unsigned long>(c)) energy[c] += value;
                   });
  const int ground = static_cast<int>(std::min_element(energy.begin(), energy.end()) - energy.begin());
  std::vector<double> sorted(energy);
  std::sort(sorted.begin(), sorted.end());
  d.lowest.assign(sorted.begin(), sorted.begin() + std::min<std::size_t>(5, sorted.size()));
  for (int s = 0; s < 4; ++s) {
    const int slot = sectors[s].slot(ground);
    if (slot < 0) continue;
    d.parts[s].component.assign(static_cast<std::size_t>(sectors[s].dim()), 0.0);
    d.parts[s].component[slot] = sectors[s].amp(ground);
  }
  return d;
}

// The Hamiltonian before the quench and its ground state. A diagonal Hamiltonian (no exchange,
// no field) starts from its lowest-position ground configuration; otherwise the ground state of
// the sector with the lowest eigenvalue, the first sector in order when the level spans several,
// and inside that sector the rule of rule_state when its ground level is degenerate. The
// blocks are solved divided by a power of two near their common norm bound, so that the state
// does not depend on the couplings' overall scale.
template <int L>
Decomposition initial_ground_state(const parameters& parms,
                                   const std::vector<SymmetrySector<L>>& sectors) {
  if (!has_offdiagonal_terms(parms)) return diagonal_ground_state<L>(parms, sectors);
  // The bound from the compressed rows, also of the blocks solved dense: row b of those is
  // column b of the dense block, entry for entry the same sums, and the zeros they leave out
  // add nothing to a sum of absolute values; they cost a fraction of a dense block to build.
  double scale = 0.0;
  for (const SymmetrySector<L>& sector : sectors)
    scale = std::max(scale, row_sum_bound(sector_csr<L>(parms, sector)));
  const double unit = power_of_two_above(scale);
  const auto scaled_block = [&](int s) {
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    for (double& v : h) v /= unit;
    return h;
  };
  const auto scaled_csr = [&](int s) {
    CsrBlock h = sector_csr<L>(parms, sectors[s]);
    for (double& v : h.value) v /= unit;
    return h;
  };
  Decomposition d;
  // The values of a dense-sized block by the Krylov route at first; the block that holds the
  // ground state is solved dense below, for its vector and values as they always were.
  std::array<bool, 4> values_only{};
  for (int s = 0; s < 4; ++s) {
    const int dim = sectors[s].dim();
    values_only[s] = !solved_sparse(dim) && values_by_krylov(dim) &&
                     printed_levels_by_krylov(scaled_csr(s), unit, d.parts[s]);
    if (values_only[s]) continue;
    if (solved_sparse(dim)) {
      lowest_of_block(scaled_csr(s), d.parts[s], true);
      continue;
    }
    std::vector<double> h = scaled_block(s);
    lowest_of_block(h, dim, d.parts[s], true, "initial Hamiltonian");
  }
  const double tolerance = level_tolerance(scale / unit);
  const double e0 = lowest_five(d.parts).front();
  bool chosen = false;
  for (int s = 0; s < 4; ++s) {
    SectorPart& p = d.parts[s];
    const bool ground_here = !p.evals.empty() && p.evals.front() <= e0 + tolerance;
    if (!chosen && ground_here && values_only[s]) {
      std::vector<double> h = scaled_block(s);
      lowest_of_block(h, sectors[s].dim(), p, true, "initial Hamiltonian");
    }
    if (chosen || !ground_here) p.component.clear();
    if (!chosen && ground_here && ground_multiplicity(p.evals, tolerance) > 1) {
      const int dim = sectors[s].dim();
      int k = 0;
      const std::vector<double> z = solved_sparse(dim)
                                        ? ground_eigenspace(scaled_csr(s), tolerance, k)
                                        : ground_eigenspace(scaled_block(s), dim, tolerance, k);
      p.component = rule_state(z, dim, k);
    }
    chosen = chosen || ground_here;
    for (double& e : p.evals) e *= unit;
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

// The Hamiltonian after the quench: the lowest eigenvalues of every sector, and the block
// itself where the initial state has a component, for the evolution.
template <int L>
Decomposition quenched_decomposition(const parameters& parms,
                                     const std::vector<SymmetrySector<L>>& sectors,
                                     const Decomposition& initial) {
  Decomposition d;
  for (int s = 0; s < 4; ++s) {
    const int dim = sectors[s].dim();
    SectorPart& part = d.parts[s];
    const bool evolved = !initial.parts[s].component.empty();
    if (evolved) part.component = initial.parts[s].component;
    if (solved_sparse(dim)) {
      const CsrBlock h = sector_csr<L>(parms, sectors[s]);
      if (evolved) {
        part.hamiltonian = sparse_of(h);
        part.upper = gershgorin_upper(part.hamiltonian);
      }
      lowest_of_block(h, part, false);
      continue;
    }
    // A block the state evolves in is solved dense, as it always was: its lowest value bounds
    // the evolution's expansion, so the table keeps every bit.
    if (!evolved && values_by_krylov(dim) &&
        printed_levels_by_krylov(sector_csr<L>(parms, sectors[s]), 1.0, part))
      continue;
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    if (evolved) {
      part.hamiltonian = sparse_of(h, dim);
      part.upper = gershgorin_upper(part.hamiltonian);
    }
    lowest_of_block(h, dim, part, false, "quenched Hamiltonian");
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

}  // namespace fast

#endif
