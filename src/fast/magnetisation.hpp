#ifndef QUENCH_FAST_MAGNETISATION_HPP
#define QUENCH_FAST_MAGNETISATION_HPP

// Without a transverse field both Hamiltonians conserve the magnetisation m = (ups - downs) / 2.
// A sector basis vector holds a configuration and its images under R and F, and F turns m into
// -m, so every basis vector has a definite |m|: each sector block splits exactly by |m|, and a
// state of m = 0 never leaves the m = 0 vectors of its sectors (at L = 20 about 46 000 of a
// sector's 262 000). Sizes are counted as the whole number 2|m| = |ups - downs|.

#include <bitset>
#include <cstdlib>
#include <vector>

#include "fast/decomposition.hpp"
#include "fast/sector_plan.hpp"
#include "fast/sectors.hpp"
#include "parameters.hpp"

namespace fast {

// Whether a Hamiltonian conserves m: no transverse field, or one of exactly zero.
bool conserves_magnetisation(const parameters& parms);

template <int N>
int twice_abs_magnetisation(int config) {
  return std::abs(2 * static_cast<int>(std::bitset<N>(static_cast<unsigned long>(config)).count()) - N);
}

// 2|m| of every basis vector of a sector, by its position.
template <int N>
std::vector<int> sector_magnetisations(const SymmetrySector<N>& sector) {
  std::vector<int> ret(static_cast<std::size_t>(sector.dim()));
  for (int a = 0; a < sector.dim(); ++a) ret[a] = twice_abs_magnetisation<N>(sector.vector(a).config[0]);
  return ret;
}

// The positions, ascending, whose 2|m| is `value`.
std::vector<int> positions_with(const std::vector<int>& magnetisations, int value);

// The basis vectors of one sector that a smaller basis keeps, both ways round.
struct SubBasis {
  std::vector<int> kept;      // position in the smaller basis -> position in the sector
  std::vector<int> position;  // position in the sector -> position in the smaller basis, or -1
};
SubBasis sub_basis(const std::vector<int>& magnetisations, int value);

// The block's rows and columns of the kept vectors, entries copied unchanged and in order: a
// block that conserves m loses no entry between kept and dropped vectors.
CsrBlock restrict_block(const CsrBlock& h, const SubBasis& basis);
std::vector<double> restrict_vector(const std::vector<double>& v, const SubBasis& basis);

// A weight of the state outside its largest |m| below this share of the norm squared is the
// eigensolver's residue, not part of the state: see definite_magnetisation.
constexpr double stray_magnetisation_weight = 1e-12;

// The 2|m| that holds the state of `parts` (the sectors where it has a component), given the
// 2|m| of each sector's vectors; -1 when more than a stray weight lies outside every single one.
int definite_magnetisation(const std::array<SectorPart, 4>& parts,
                           const std::array<std::vector<int>, 4>& magnetisations);

// Sets the state's components outside 2|m| = value to zero and normalises it again.
void project_on_magnetisation(std::array<SectorPart, 4>& parts,
                              const std::array<std::vector<int>, 4>& magnetisations, int value);

// Whether the state may be held to one |m|: both Hamiltonians conserve m, on a chain the sector
// plan splits by magnetisation.
inline bool may_hold_magnetisation(int sites, const parameters& before, const parameters& after) {
  return magnetisation_split(sites) && conserves_magnetisation(before) &&
         conserves_magnetisation(after);
}

// Where the state may be held to one |m| and lies in one, projects it there (before anything
// is computed from it) and returns that 2|m|; -1 otherwise, the state left as it is.
template <int L>
int settle_magnetisation(const parameters& before, const parameters& after,
                         const std::vector<SymmetrySector<L>>& sectors, Decomposition& initial) {
  if (!may_hold_magnetisation(L, before, after)) return -1;
  std::array<std::vector<int>, 4> magnetisations;
  for (int s = 0; s < 4; ++s)
    if (!initial.parts[s].component.empty()) magnetisations[s] = sector_magnetisations<L>(sectors[s]);
  const int value = definite_magnetisation(initial.parts, magnetisations);
  if (value >= 0) project_on_magnetisation(initial.parts, magnetisations, value);
  return value;
}

// Replaces the quenched blocks and the state of the active sectors by their m = 0 parts,
// returning each active sector's m = 0 basis in the order of the sectors. The lowest levels and
// the spectral bound stay those of the whole sector: the m = 0 block's spectrum lies inside.
template <int L>
std::vector<SubBasis> restrict_to_zero_magnetisation(const std::vector<SymmetrySector<L>>& sectors,
                                                     Decomposition& quenched) {
  std::vector<SubBasis> bases;
  for (int s = 0; s < 4; ++s) {
    SectorPart& part = quenched.parts[s];
    if (part.component.empty()) continue;
    bases.push_back(sub_basis(sector_magnetisations<L>(sectors[s]), 0));
    part.hamiltonian = restrict_block(part.hamiltonian, bases.back());
    part.component = restrict_vector(part.component, bases.back());
  }
  return bases;
}

}  // namespace fast

#endif
