#ifndef QUENCH_FAST_FAST_QUENCH_HPP
#define QUENCH_FAST_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is handled in the four sectors of {1, R, F, RF} (decomposition.hpp);
// the state evolves in the sectors it lives in, a block of times at a time (propagator.hpp,
// sweep.hpp), and the reduced matrices are taken sector by sector (sector_pe.hpp). The console lines and
// the table are those of the straightforward route.

#include <bitset>
#include <ostream>
#include <vector>

#include "BasisFactory.hpp"
#include "fast/decomposition.hpp"
#include "fast/propagator.hpp"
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

// The sweep of the initial state under the quenched decomposition, into the table `out`.
template <int L, int n>
void sector_time(const std::vector<SymmetrySector<L>>& sectors, const Decomposition& initial,
                 const Decomposition& quenched, std::ostream& out, Progress* progress = nullptr) {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  print_block_pattern<L>(pattern);
  // The straightforward route reports the bases of the traced sites and of the block here.
  print_basis_size(pow2<L - n>());
  print_basis_size(pow2<n>());

  const ActiveSectors active = active_sectors(initial);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);
  ReducedBlocks pe = sector_reduced_blocks<L, n>(pattern, common_character(active.index),
                                                 chain_sectors, active.reference);
  sweep(pe, quenched, active.index, out, progress);
}

static_assert(default_routes.all_vectors_max_dim == dense_sector_max_dim,
              "blocks solved dense evolve as they always did");

// Refuses couplings whose evolution would take too long before any sector is solved: a bound on
// a block's spectrum, its largest absolute row sum, is cheap from its sparse form, while the
// lowest levels of large sectors take minutes. Every sector counts, as the state may live in any.
template <int L>
void check_evolution_budget(const parameters& quenched,
                            const std::vector<SymmetrySector<L>>& sectors) {
  for (const SymmetrySector<L>& sector : sectors) {
    if (sector.dim() <= default_routes.eigenvector_max_dim) continue;
    const CsrBlock h = sector_csr<L>(quenched, sector);
    check_sweep_budget(L, h.dim, h.value.size(), row_sum_bound(h));
  }
}

}  // namespace fast

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  check_blas_address_space();
  Progress progress = Progress::on_stderr();
  progress.stage("building symmetry sectors");
  const std::vector<fast::SymmetrySector<L>> sectors = fast::all_sectors<L>();
  // A refusal, like those of the start-up, comes before any line of the run.
  fast::check_evolution_budget<L>(p2, sectors);
  progress.clear();
  print_basis_size(pow2<L>());

  progress.stage("diagonalising");
  const fast::Decomposition initial = fast::initial_ground_state<L>(p1, sectors);
  const fast::Decomposition quenched = fast::quenched_decomposition<L>(p2, sectors, initial);
  progress.clear();
  print_spectra(initial.lowest.data(), initial.lowest.size(), quenched.lowest.data(),
                quenched.lowest.size());
  print_quenched_energy(fast::quenched_energy(quenched));

  table_stream table;
  open_table(table);
  fast::sector_time<L, n>(sectors, initial, quenched, table, &progress);
  progress.finish();
  close_table(table);
}

#endif
