#ifndef QUENCH_FAST_FAST_QUENCH_HPP
#define QUENCH_FAST_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is handled in the four sectors of {1, R, F, RF} (decomposition.hpp);
// the state evolves in the sectors it lives in, a block of times at a time (propagator.hpp,
// sweep.hpp), and the reduced matrices are taken sector by sector (sector_pe.hpp). Without a
// field on a long chain, a state of m = 0 is also held to its m = 0 part (magnetisation.hpp).
// The console lines and the table are those of the straightforward route.

#include <bitset>
#include <ostream>
#include <vector>

#include "BasisFactory.hpp"
#include "fast/decomposition.hpp"
#include "fast/magnetisation.hpp"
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

}  // namespace fast

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  check_blas_address_space();
  print_basis_size(pow2<L>());
  Progress progress = Progress::on_stderr();
  progress.stage("building symmetry sectors");
  const std::vector<fast::SymmetrySector<L>> sectors = fast::all_sectors<L>();

  progress.stage("diagonalising");
  fast::Decomposition initial = fast::initial_ground_state<L>(p1, sectors);
  const int magnetisation = fast::settle_magnetisation<L>(p1, p2, sectors, initial);
  fast::Decomposition quenched = fast::quenched_decomposition<L>(p2, sectors, initial);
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
