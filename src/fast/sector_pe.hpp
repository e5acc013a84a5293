#ifndef QUENCH_FAST_SECTOR_PE_HPP
#define QUENCH_FAST_SECTOR_PE_HPP

// Which amplitudes of the chain state make up each element of the sector blocks of M (see
// reduced_blocks.hpp): the one part of the reduced matrices that depends on L and n.

#include <bitset>
#include <numeric>
#include <utility>
#include <vector>

#include "fast/magnetisation.hpp"
#include "fast/reduced_blocks.hpp"
#include "fast/sectors.hpp"
#include "run_output.hpp"

namespace fast {

// The element (alpha, beta) of M between the block's sector vector alpha and the traced
// sites' sector vector beta, as terms over the chain sectors the state lives in, for alpha
// among row_list and beta among col_list. chain_bases (one per chain sector, or none) tells
// where the state's vectors sit when it is held on part of each sector's basis; terms on
// vectors outside it are left out, the state having no amplitude there.
template <int L, int n>
void describe_block(ReducedBlocks& blocks, const std::bitset<L>& pattern,
                    const SymmetrySector<n>& rows, const std::vector<int>& row_list,
                    const SymmetrySector<L - n>& cols, const std::vector<int>& col_list,
                    const std::vector<const SymmetrySector<L>*>& sectors,
                    const std::vector<SubBasis>& chain_bases) {
  if (row_list.empty() || col_list.empty()) return;
  blocks.begin_block(static_cast<int>(row_list.size()), static_cast<int>(col_list.size()));
  for (int beta : col_list) {
    for (int alpha : row_list) {
      const SectorVector& rv = rows.vector(alpha);
      const SectorVector& cv = cols.vector(beta);
      for (int i = 0; i < rv.count; ++i)
        for (int j = 0; j < cv.count; ++j) {
          const std::bitset<n> sub(static_cast<unsigned long>(rv.config[i]));
          const std::bitset<L - n> traced(static_cast<unsigned long>(cv.config[j]));
          const int c = static_cast<int>(merge<n, L - n>(pattern, sub, traced).to_ulong());
          for (std::size_t s = 0; s < sectors.size(); ++s) {
            int a = sectors[s]->slot(c);
            if (a >= 0 && !chain_bases.empty()) a = chain_bases[s].position[a];
            if (a >= 0) blocks.add_term(static_cast<int>(s), a, rv.amp[i] * cv.amp[j] * sectors[s]->amp(c));
          }
        }
      blocks.end_element();
    }
  }
}

// The whole sector block of M.
template <int L, int n>
void describe_block(ReducedBlocks& blocks, const std::bitset<L>& pattern,
                    const SymmetrySector<n>& rows, const SymmetrySector<L - n>& cols,
                    const std::vector<const SymmetrySector<L>*>& sectors) {
  std::vector<int> row_list(static_cast<std::size_t>(rows.dim())), col_list(static_cast<std::size_t>(cols.dim()));
  std::iota(row_list.begin(), row_list.end(), 0);
  std::iota(col_list.begin(), col_list.end(), 0);
  describe_block<L, n>(blocks, pattern, rows, row_list, cols, col_list, sectors, {});
}

// The block's sectors of a chain state of character chain_chi, each with its traced partner.
template <int L, int n>
std::vector<std::pair<Character, Character>> sector_pairs(const Character& chain_chi) {
  std::vector<std::pair<Character, Character>> pairs;
  const bool centred = (L - n) % 2 == 0;
  for (const Character& sigma : block_characters(chain_chi, centred)) {
    Character traced{1, 0, 0, 0};
    for (int g = 1; g < 4; ++g) traced[g] = sigma[g] * chain_chi[g];
    pairs.emplace_back(sigma, traced);
  }
  return pairs;
}

// chain_chi: the character of the chain state on the symmetries it keeps, 0 elsewhere;
// sectors: the chain sectors the state lives in; reference: the state at time 0 in them.
template <int L, int n>
ReducedBlocks sector_reduced_blocks(const std::bitset<L>& pattern, const Character& chain_chi,
                                    const std::vector<const SymmetrySector<L>*>& sectors,
                                    const std::vector<Amplitudes>& reference) {
  ReducedBlocks blocks;
  for (const auto& pair : sector_pairs<L, n>(chain_chi))
    describe_block<L, n>(blocks, pattern, SymmetrySector<n>(pair.first),
                         SymmetrySector<L - n>(pair.second), sectors);
  blocks.set_reference(reference);
  return blocks;
}

// The same for a state of m = 0 held on the m = 0 vectors chain_bases of its sectors. An
// element of M pairs a block vector and a traced vector whose configurations make up one of the
// chain, so it vanishes unless m_block = -m_traced: with definite |m| on both sides, unless
// |m_block| = |m_traced|. M, both reduced matrices and their difference are then block diagonal
// by |m_block|, and each sector block of M splits into one block per value.
template <int L, int n>
ReducedBlocks zero_magnetisation_reduced_blocks(const std::bitset<L>& pattern,
                                                const Character& chain_chi,
                                                const std::vector<const SymmetrySector<L>*>& sectors,
                                                const std::vector<SubBasis>& chain_bases,
                                                const std::vector<Amplitudes>& reference) {
  ReducedBlocks blocks;
  for (const auto& pair : sector_pairs<L, n>(chain_chi)) {
    const SymmetrySector<n> rows(pair.first);
    const SymmetrySector<L - n> cols(pair.second);
    const std::vector<int> row_m = sector_magnetisations<n>(rows), col_m = sector_magnetisations<L - n>(cols);
    for (int value = n % 2; value <= n; value += 2)
      describe_block<L, n>(blocks, pattern, rows, positions_with(row_m, value), cols,
                           positions_with(col_m, value), sectors, chain_bases);
  }
  blocks.set_reference(reference);
  return blocks;
}

}  // namespace fast

#endif
