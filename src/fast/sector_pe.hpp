#ifndef QUENCH_FAST_SECTOR_PE_HPP
#define QUENCH_FAST_SECTOR_PE_HPP

// Which amplitudes of the chain state make up each element of the sector blocks of M (see
// reduced_blocks.hpp): the one part of the reduced matrices that depends on L and n.

#include <bitset>
#include <vector>

#include "fast/reduced_blocks.hpp"
#include "fast/sectors.hpp"
#include "run_output.hpp"

namespace fast {

// The element (alpha, beta) of M between the block's sector vector alpha and the traced
// sites' sector vector beta, as terms over the chain sectors the state lives in.
template <int L, int n>
void describe_block(ReducedBlocks& blocks, const std::bitset<L>& pattern,
                    const SymmetrySector<n>& rows, const SymmetrySector<L - n>& cols,
                    const std::vector<const SymmetrySector<L>*>& sectors) {
  if (rows.dim() == 0 || cols.dim() == 0) return;
  blocks.begin_block(rows.dim(), cols.dim());
  for (int beta = 0; beta < cols.dim(); ++beta) {
    for (int alpha = 0; alpha < rows.dim(); ++alpha) {
      const SectorVector& rv = rows.vector(alpha);
      const SectorVector& cv = cols.vector(beta);
      for (int i = 0; i < rv.count; ++i)
        for (int j = 0; j < cv.count; ++j) {
          const std::bitset<n> sub(static_cast<unsigned long>(rv.config[i]));
          const std::bitset<L - n> traced(static_cast<unsigned long>(cv.config[j]));
          const int c = static_cast<int>(merge<n, L - n>(pattern, sub, traced).to_ulong());
          for (std::size_t s = 0; s < sectors.size(); ++s) {
            const int a = sectors[s]->slot(c);
            if (a >= 0) blocks.add_term(static_cast<int>(s), a, rv.amp[i] * cv.amp[j] * sectors[s]->amp(c));
          }
        }
      blocks.end_element();
    }
  }
}

// chain_chi: the character of the chain state on the symmetries it keeps, 0 elsewhere;
// sectors: the chain sectors the state lives in; reference: the state at time 0 in them.
template <int L, int n>
ReducedBlocks sector_reduced_blocks(const std::bitset<L>& pattern, const Character& chain_chi,
                                    const std::vector<const SymmetrySector<L>*>& sectors,
                                    const std::vector<Amplitudes>& reference) {
  ReducedBlocks blocks;
  const bool centred = (L - n) % 2 == 0;
  for (const Character& sigma : block_characters(chain_chi, centred)) {
    Character traced{1, 0, 0, 0};
    for (int g = 1; g < 4; ++g) traced[g] = sigma[g] * chain_chi[g];
    describe_block<L, n>(blocks, pattern, SymmetrySector<n>(sigma), SymmetrySector<L - n>(traced),
                         sectors);
  }
  blocks.set_reference(reference);
  return blocks;
}

}  // namespace fast

#endif
