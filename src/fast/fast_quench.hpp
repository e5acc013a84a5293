#ifndef QUENCH_FAST_FAST_QUENCH_HPP
#define QUENCH_FAST_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is handled in the four sectors of {1, R, F, RF} (decomposition.hpp);
// the state evolves in the sectors it lives in, a block of times at a time (propagator.hpp,
// sweep.hpp), and the reduced matrices are taken sector by sector (sector_pe.hpp). Without a
// field on a long chain, a state of m = 0 is also held to its m = 0 part (magnetisation.hpp).
// The console lines and the table are those of the straightforward route.

#include <array>
#include <bitset>
#include <ostream>
#include <vector>

#include "BasisFactory.hpp"
#include "fast/decomposition.hpp"
#include "fast/magnetisation.hpp"
#include "fast/sector_plan.hpp"
#include "fast/sector_pe.hpp"
#include "fast/sectors.hpp"
#include "fast/sweep.hpp"
#include "parameters.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "routes.hpp"
#include "run_output.hpp"
#include "table_file.hpp"

namespace fast {

// What the straightforward route prints before its sweep; returns the block's sites.
template <int L, int n>
std::bitset<L> print_block_header() {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  print_block_pattern<L>(pattern);
  // The straightforward route reports the bases of the traced sites and of the block here.
  print_basis_size(pow2<L - n>());
  print_basis_size(pow2<n>());
  return pattern;
}

// The sweep of the initial state under the quenched decomposition, into the table `out`.
template <int L, int n>
void sector_time(const std::vector<SymmetrySector<L>>& sectors, const Decomposition& initial,
                 const Decomposition& quenched, std::ostream& out, Progress* progress = nullptr) {
  const std::bitset<L> pattern = print_block_header<L, n>();
  const ActiveSectors active = active_sectors(initial);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);
  ReducedBlocks pe = sector_reduced_blocks<L, n>(pattern, common_character(active.index),
                                                 chain_sectors, active.reference);
  sweep(pe, quenched, active.index, out, progress);
}

// The same sweep for an initial state of m = 0 under a quenched Hamiltonian that conserves m:
// the state evolves on the m = 0 vectors of its sectors alone (the quenched blocks are cut
// down to them here), and the reduced matrices split by the block's |m| too.
template <int L, int n>
void zero_magnetisation_time(const std::vector<SymmetrySector<L>>& sectors, Decomposition& quenched,
                             std::ostream& out, Progress* progress = nullptr) {
  const std::bitset<L> pattern = print_block_header<L, n>();
  const std::vector<SubBasis> bases = restrict_to_zero_magnetisation<L>(sectors, quenched);
  const ActiveSectors active = active_sectors(quenched);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);
  ReducedBlocks pe = zero_magnetisation_reduced_blocks<L, n>(
      pattern, common_character(active.index), chain_sectors, bases, active.reference);
  sweep(pe, quenched, active.index, out, progress);
}

// The plans of the quenched Hamiltonian's sectors: those marked `evolving` with the facts of
// their blocks as they evolve (cut down to m = 0 with zero_magnetisation: such a block keeps
// its rows' entries, so the whole sector's bound holds for it too), which refuses couplings
// too strong to evolve; the others only print their levels.
template <int L>
std::array<SectorPlan, 4> plans_after_quench(const parameters& quenched,
                                             const std::vector<SymmetrySector<L>>& sectors,
                                             const std::array<bool, 4>& evolving,
                                             bool zero_magnetisation) {
  std::array<SectorPlan, 4> plans;
  for (int s = 0; s < 4; ++s) {
    BlockFacts facts{L, sectors[s].dim(), BlockRole::prints_levels};
    if (evolving[s]) {
      const CsrBlock h = sector_csr<L>(quenched, sectors[s]);
      facts.role = BlockRole::evolves;
      facts.norm_bound = row_sum_bound(h);
      facts.entries =
          zero_magnetisation
              ? restrict_block(h, sub_basis(sector_magnetisations<L>(sectors[s]), 0)).value.size()
              : h.value.size();
    }
    plans[s] = plan_block(facts);
  }
  return plans;
}

}  // namespace fast

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  check_blas_address_space();
  Progress progress = Progress::on_stderr();
  progress.stage("building symmetry sectors");
  const std::vector<fast::SymmetrySector<L>> sectors = fast::all_sectors<L>();
  // A refusal, like those of the start-up, comes before any line of the run where it can: the
  // state may live in any sector, so every one is planned as evolving. Where the state may yet
  // be held to m = 0, the blocks that evolve are known only once it is, and are planned then.
  const bool split = fast::may_hold_magnetisation(L, p1, p2);
  if (!split) fast::plans_after_quench<L>(p2, sectors, {true, true, true, true}, false);
  progress.clear();
  print_basis_size(pow2<L>());

  progress.stage("diagonalising");
  fast::Decomposition initial = fast::initial_ground_state<L>(p1, sectors);
  const int magnetisation = fast::settle_magnetisation<L>(p1, p2, sectors, initial);
  const std::array<fast::SectorPlan, 4> plans =
      fast::plans_after_quench<L>(p2, sectors, fast::holding_sectors(initial), magnetisation == 0);
  fast::Decomposition quenched = fast::quenched_decomposition<L>(p2, sectors, initial, plans);
  progress.clear();
  print_spectra(initial.lowest.data(), initial.lowest.size(), quenched.lowest.data(),
                quenched.lowest.size());
  print_quenched_energy(fast::quenched_energy(quenched));

  table_stream table;
  open_table(table);
  if (magnetisation == 0)
    fast::zero_magnetisation_time<L, n>(sectors, quenched, table, &progress);
  else
    fast::sector_time<L, n>(sectors, initial, quenched, table, &progress);
  progress.finish();
  close_table(table);
}

#endif
