#ifndef QUENCH_FAST_DECOMPOSITION_HPP
#define QUENCH_FAST_DECOMPOSITION_HPP

// The two Hamiltonians in the four sectors of {1, R, F, RF}: the lowest eigenvalues of every
// sector, the initial state (the ground state before the quench) in the sectors it lives in,
// and there the quenched blocks it evolves under. Each sector is solved as its sector plan
// says. Only the building of the blocks depends on L: the templates below hand the blocks to
// the solving, compiled once, and it hands back the decomposition.

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <vector>

#include "chain_terms.hpp"
#include "fast/csr_block.hpp"
#include "fast/sector_hamiltonian.hpp"
#include "fast/sector_plan.hpp"
#include "fast/sectors.hpp"
#include "parameters.hpp"
#include "pow2.hpp"

namespace fast {

// One sector's part of a decomposition and of the initial state.
struct SectorPart {
  std::vector<double> evals;      // the lowest eigenvalues, ascending
  std::vector<double> component;  // the initial state in the sector basis; empty if zero
  CsrBlock hamiltonian;           // after the quench, in the sectors the state lives in
  double upper = 0.0;             // no eigenvalue of that block lies above
};

struct Decomposition {
  std::array<SectorPart, 4> parts;
  std::vector<double> lowest;  // the lowest eigenvalues over all sectors, at most five
};

// A Hamiltonian's four sector blocks, each built on request in the storage asked for and
// divided by a power of two (so exactly): what the solving needs of L.
struct SectorBlocks {
  int sites = 0;
  std::array<int, 4> dim{};
  std::function<std::vector<double>(int)> dense;  // column-major
  std::function<CsrBlock(int)> compressed;
};

// The blocks of parms in the sectors, divided by unit; they refer to both, which must outlive
// them.
template <int L>
SectorBlocks sector_blocks(const parameters& parms, const std::vector<SymmetrySector<L>>& sectors,
                           double unit) {
  SectorBlocks b;
  b.sites = L;
  for (int s = 0; s < 4; ++s) b.dim[s] = sectors[s].dim();
  b.dense = [&parms, &sectors, unit](int s) {
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    for (double& v : h) v /= unit;
    return h;
  };
  b.compressed = [&parms, &sectors, unit](int s) {
    CsrBlock h = sector_csr<L>(parms, sectors[s]);
    for (double& v : h.value) v /= unit;
    return h;
  };
  return b;
}

// The Hamiltonian before the quench and its ground state, from its blocks divided by
// power_of_two_above(scale), scale being their common norm bound: the ground state of the
// sector with the lowest eigenvalue, the first sector in order when the level spans several,
// and inside that sector the rule of rule_state when its ground level is degenerate. Divided
// so, the state does not depend on the couplings' overall scale.
Decomposition solve_initial(const SectorBlocks& blocks, double scale);

// The Hamiltonian after the quench, from its blocks (undivided) and the plans of its sectors:
// the lowest eigenvalues of every sector, and the block itself where the plan evolves it, with
// the initial state's component there.
Decomposition solve_quenched(const SectorBlocks& blocks, const std::array<SectorPlan, 4>& plans,
                             const Decomposition& initial);

// The lowest levels of a block (times printed_as, as they are printed) by the Krylov route, with
// the vector of the lowest when asked for. False, with `part` untouched, where that route fails
// or its values might not print as the dense solve's (krylov_levels_print_as_dense): the
// caller then solves the block dense.
bool printed_levels_by_krylov(const CsrBlock& h, double printed_as, SectorPart& part,
                              bool want_vector = false);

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

// The same from the sparse block by the Krylov route: a degenerate level keeps its copies.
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

// The sectors where the initial state has a component.
std::array<bool, 4> holding_sectors(const Decomposition& initial);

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
// no field) starts from its lowest-position ground configuration; otherwise as solve_initial
// says. The norm bound comes from the compressed rows, also of the blocks solved dense: row b
// of those is column b of the dense block, entry for entry the same sums, and the zeros they
// leave out add nothing to a sum of absolute values.
template <int L>
Decomposition initial_ground_state(const parameters& parms,
                                   const std::vector<SymmetrySector<L>>& sectors) {
  if (!has_offdiagonal_terms(parms)) return diagonal_ground_state<L>(parms, sectors);
  double scale = 0.0;
  for (const SymmetrySector<L>& sector : sectors)
    scale = std::max(scale, row_sum_bound(sector_csr<L>(parms, sector)));
  return solve_initial(sector_blocks<L>(parms, sectors, power_of_two_above(scale)), scale);
}

// The Hamiltonian after the quench, each sector as its plan says (plans_after_quench).
template <int L>
Decomposition quenched_decomposition(const parameters& parms,
                                     const std::vector<SymmetrySector<L>>& sectors,
                                     const Decomposition& initial,
                                     const std::array<SectorPlan, 4>& plans) {
  return solve_quenched(sector_blocks<L>(parms, sectors, 1.0), plans, initial);
}

}  // namespace fast

#endif
