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
#include "fast/memory_need.hpp"
#include "fast/propagator.hpp"
#include "fast/sector_pe.hpp"
#include "fast/sectors.hpp"
#include "fast/sweep.hpp"
#include "fast/threads.hpp"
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
                 const Decomposition& quenched, std::ostream& out, Progress* progress = nullptr,
                 const TableRows& rows = TableRows()) {
  const std::bitset<L> pattern = print_block_header<L, n>();
  const ActiveSectors active = active_sectors(initial);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);
  ReducedBlocks pe = sector_reduced_blocks<L, n>(pattern, common_character(active.index),
                                                 chain_sectors, active.reference);
  sweep(pe, quenched, active.index, out, progress, rows);
}

// The same sweep for an initial state of m = 0 under a quenched Hamiltonian that conserves m:
// the state evolves on the m = 0 vectors of its sectors alone (the quenched blocks are cut
// down to them here), and the reduced matrices split by the block's |m| too.
template <int L, int n>
void zero_magnetisation_time(const std::vector<SymmetrySector<L>>& sectors, Decomposition& quenched,
                             std::ostream& out, Progress* progress = nullptr,
                             const TableRows& rows = TableRows()) {
  const std::bitset<L> pattern = print_block_header<L, n>();
  const std::vector<SubBasis> bases = restrict_to_zero_magnetisation<L>(sectors, quenched);
  const ActiveSectors active = active_sectors(quenched);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);
  ReducedBlocks pe = zero_magnetisation_reduced_blocks<L, n>(
      pattern, common_character(active.index), chain_sectors, bases, active.reference);
  sweep(pe, quenched, active.index, out, progress, rows);
}

static_assert(default_routes.all_vectors_max_dim == dense_sector_max_dim,
              "blocks solved dense evolve as they always did");

// Refuses couplings whose evolution would take too long, from a bound on each evolved block's
// spectrum: its largest absolute row sum, cheap from the sparse form (a block cut down to
// m = 0 keeps its rows' entries, so the whole sector's bound holds for it too).
template <int L>
void check_evolution_budget(const parameters& quenched, const SymmetrySector<L>& sector,
                            bool zero_magnetisation) {
  if (sector.dim() <= default_routes.eigenvector_max_dim) return;
  const CsrBlock h = sector_csr<L>(quenched, sector);
  if (!zero_magnetisation) return check_sweep_budget(L, h.dim, h.value.size(), row_sum_bound(h));
  const SparseBlock kept =
      restrict_block(sparse_of(h), sub_basis(sector_magnetisations<L>(sector), 0));
  check_sweep_budget(L, kept.dim, kept.column.size(), row_sum_bound(h));
}

// Before any sector is solved (the lowest levels of large sectors take minutes), every sector
// counts, as the state may live in any; where the state may yet be held to m = 0, the blocks
// that evolve are known only once it is, and are checked then.
template <int L>
bool may_hold_to_zero_magnetisation(const parameters& before, const parameters& after) {
  return L >= magnetisation_split_min_sites && conserves_magnetisation(before) &&
         conserves_magnetisation(after);
}

template <int L>
void check_evolution_budget(const parameters& quenched,
                            const std::vector<SymmetrySector<L>>& sectors) {
  for (const SymmetrySector<L>& sector : sectors) check_evolution_budget<L>(quenched, sector, false);
}

template <int L>
void check_evolution_budget(const parameters& quenched,
                            const std::vector<SymmetrySector<L>>& sectors,
                            const Decomposition& initial, int magnetisation) {
  for (int s = 0; s < 4; ++s)
    if (!initial.parts[s].component.empty())
      check_evolution_budget<L>(quenched, sectors[s], magnetisation == 0);
}

}  // namespace fast

namespace fast {

// The whole run into `table`, of which only the rows `rows` are computed: Table is a stream
// for which open_table and close_table open it once the console lines are out and commit it
// once its last row is written.
template <int L, int n, class Table>
void quench_into(parameters& p1, parameters& p2, Table& table, const TableRows& rows) {
  check_blas_address_space();
  check_run_memory(L, n, region_threads());
  Progress progress = Progress::on_stderr();
  progress.stage("building symmetry sectors");
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  // A refusal, like those of the start-up, comes before any line of the run where it can.
  const bool split = may_hold_to_zero_magnetisation<L>(p1, p2);
  if (!split) check_evolution_budget<L>(p2, sectors);
  progress.clear();
  print_basis_size(pow2<L>());

  progress.stage("diagonalising");
  Decomposition initial = initial_ground_state<L>(p1, sectors);
  const int magnetisation = settle_magnetisation<L>(p1, p2, sectors, initial);
  if (split) check_evolution_budget<L>(p2, sectors, initial, magnetisation);
  Decomposition quenched = quenched_decomposition<L>(p2, sectors, initial);
  progress.clear();
  print_spectra(initial.lowest.data(), initial.lowest.size(), quenched.lowest.data(),
                quenched.lowest.size());
  print_quenched_energy(quenched_energy(quenched));

  open_table(table);
  if (magnetisation == 0)
    zero_magnetisation_time<L, n>(sectors, quenched, table, &progress, rows);
  else
    sector_time<L, n>(sectors, initial, quenched, table, &progress, rows);
  progress.finish();
  close_table(table);
}

}  // namespace fast

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  table_stream table;
  fast::quench_into<L, n>(p1, p2, table, fast::TableRows());
}

#endif
