#ifndef QUENCH_FAST_FAST_QUENCH_HPP
#define QUENCH_FAST_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is handled in the four sectors of {1, R, F, RF} (decomposition.hpp);
// the state evolves in the sectors it lives in, a block of times at a time (propagator.hpp,
// sweep.hpp), and the reduced matrices are taken sector by sector (sector_pe.hpp). Without a
// field on a long chain, a state of m = 0 is also held to its m = 0 part (magnetisation.hpp).
// How each sector block is held, solved and evolved is its plan's (sector_plan.hpp). The
// results reach a RunConsumer (run.hpp); the lines quench prints from them are those of
// the straightforward route.

#include <array>
#include <bitset>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fast/decomposition.hpp"
#include "fast/dispatch.hpp"
#include "fast/magnetisation.hpp"
#include "fast/propagator.hpp"
#include "fast/run.hpp"
#include "fast/sector_plan.hpp"
#include "fast/sector_pe.hpp"
#include "fast/sectors.hpp"
#include "fast/site_profile.hpp"
#include "fast/sweep.hpp"
#include "parameters.hpp"
#include "pow2.hpp"
#include "run_output.hpp"

namespace fast {

// The middle block of n sites in the chain state that lives in `chain_sectors`: its pattern
// line and its reduced matrices' description. chain_bases: the m = 0 bases the state is held
// on, or none.
template <int L, int n>
ReducedBlocks block_reduced(const std::vector<const SymmetrySector<L>*>& chain_sectors,
                            const ActiveSectors& active, const std::vector<SubBasis>& chain_bases,
                            std::string& pattern_line) {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  pattern_line = pattern.to_string();
  const Character chi = common_character(active.index);
  // Only chains that split by magnetisation hold a state to m = 0 (chain_sweep makes sure): on
  // the others the m = 0 route is not built at all, which keeps the builders of every (L, n)
  // of the default grid, linked into every binary, to the one route they take.
  if constexpr (magnetisation_split(L))
    if (!chain_bases.empty())
      return zero_magnetisation_reduced_blocks<L, n>(pattern, chi, chain_sectors, chain_bases,
                                                     active.reference);
  return sector_reduced_blocks<L, n>(pattern, chi, chain_sectors, active.reference);
}

template <int L>
using BlockBuilder = ReducedBlocks (*)(const std::vector<const SymmetrySector<L>*>&,
                                       const ActiveSectors&, const std::vector<SubBasis>&,
                                       std::string&);

// The builders of n = 1 .. L - 1, each instantiated in a unit of its own.
template <int L, std::size_t... k>
std::array<BlockBuilder<L>, sizeof...(k)> block_builders(std::index_sequence<k...>) {
  return {{&block_reduced<L, static_cast<int>(k) + 1>...}};
}

// The plans of the quenched Hamiltonian's sectors: those marked `evolving` with the facts of
// their blocks as they evolve (cut down to m = 0 with zero_magnetisation: such a block keeps
// its rows' entries, so the whole sector's bound holds for it too), which refuses couplings
// too strong to evolve; the others only print their levels. `made`: plans made before for the
// same cut, kept for the sectors that still evolve.
template <int L>
std::array<SectorPlan, 4> plans_after_quench(const parameters& quenched,
                                             const std::vector<SymmetrySector<L>>& sectors,
                                             const std::array<bool, 4>& evolving,
                                             bool zero_magnetisation,
                                             const std::array<SectorPlan, 4>* made = nullptr) {
  std::array<SectorPlan, 4> plans;
  for (int s = 0; s < 4; ++s) {
    if (evolving[s] && made) {
      plans[s] = (*made)[s];
      continue;
    }
    BlockFacts facts{L, sectors[s].dim(), BlockRole::prints_levels};
    if (evolving[s]) {
      facts.role = BlockRole::evolves;
      std::vector<int> magnetisations;
      if (zero_magnetisation) {
        magnetisations = sector_magnetisations<L>(sectors[s]);
        facts.evolved_dim = static_cast<int>(positions_with(magnetisations, 0).size());
      }
      if (budget_applies(zero_magnetisation ? facts.evolved_dim : facts.dim)) {
        const CsrBlock h = sector_csr<L>(quenched, sectors[s]);
        facts.norm_bound = row_sum_bound(h);
        facts.entries = zero_magnetisation
                            ? restrict_block(h, sub_basis(magnetisations, 0)).value.size()
                            : h.value.size();
      }
    }
    plans[s] = plan_block(facts);
  }
  return plans;
}

// The blocks' lines and the sweep of the initial state under the quenched decomposition;
// magnetisation: the state's definite m, or -1 (settle_magnetisation).
template <int L>
void chain_sweep(const RunRequest& request, const std::vector<double>& times,
                 const std::vector<SymmetrySector<L>>& sectors, const Decomposition& initial,
                 Decomposition& quenched, int magnetisation, RunConsumer& out) {
  // A state of m = 0 under a Hamiltonian that conserves m evolves on the m = 0 vectors of its
  // sectors alone, and the reduced matrices split by the block's |m| too.
  std::vector<SubBasis> bases;
  if (magnetisation == 0) {
    if constexpr (magnetisation_split(L))
      bases = restrict_to_zero_magnetisation<L>(sectors, quenched);
    else
      throw std::logic_error("a state held to m = 0 on a chain that does not split by magnetisation");
  }
  const ActiveSectors active = active_sectors(magnetisation == 0 ? quenched : initial);
  std::vector<const SymmetrySector<L>*> chain_sectors;
  for (int s : active.index) chain_sectors.push_back(&sectors[s]);

  const auto builders = block_builders<L>(std::make_index_sequence<L - 1>());
  std::vector<ReducedBlocks> blocks;
  const bool per_block = (request.quantities & (pe_quantity | entropy_quantity)) != 0;
  for (const int n : request.blocks) {
    std::string pattern;
    ReducedBlocks b = builders[static_cast<std::size_t>(n - 1)](chain_sectors, active, bases, pattern);
    out.block(n, pattern);
    // The bases of the traced sites and of the block, as the straightforward route reports them.
    out.basis_size(static_cast<unsigned long>(pow2<L>() >> n));
    out.basis_size(static_cast<unsigned long>(1) << n);
    if (per_block) blocks.push_back(std::move(b));
  }
  SiteProfile profile;
  if (request.quantities & magnetisation_quantity)
    profile = site_profile<L>(chain_sectors, bases, common_character(active.index));
  out.stage("sweep");
  sweep({&blocks, &profile, &times}, quenched, active, request, out);
}

// A whole run on a chain of L sites; the request is valid and times is its grid.
template <int L>
void chain_run(const RunRequest& request, const std::vector<double>& times, RunConsumer& out) {
  const parameters& p1 = request.before;
  const parameters& p2 = request.after;
  out.stage("building symmetry sectors");
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  // A refusal comes before any result where it can: the state may live in any sector, so every
  // one is planned as evolving. Where the state may yet be held to m = 0, the blocks that
  // evolve are known only once it is, and are planned then.
  const bool split = may_hold_magnetisation(L, p1, p2);
  std::array<SectorPlan, 4> every{};
  if (!split) every = plans_after_quench<L>(p2, sectors, {true, true, true, true}, false);
  out.basis_size(pow2<L>());

  out.stage("diagonalising");
  Decomposition initial = initial_ground_state<L>(p1, sectors);
  const int magnetisation = settle_magnetisation<L>(p1, p2, sectors, initial);
  const std::array<SectorPlan, 4> plans = plans_after_quench<L>(
      p2, sectors, holding_sectors(initial), magnetisation == 0, split ? nullptr : &every);
  Decomposition quenched = quenched_decomposition<L>(p2, sectors, initial, plans);
  out.spectra(initial.lowest, quenched.lowest);
  out.energy(quenched_energy(quenched));
  chain_sweep<L>(request, times, sectors, initial, quenched, magnetisation, out);
}

}  // namespace fast

#endif
