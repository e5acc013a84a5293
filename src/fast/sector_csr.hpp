#ifndef QUENCH_FAST_SECTOR_CSR_HPP
#define QUENCH_FAST_SECTOR_CSR_HPP

// The block of the chain in one symmetry sector, built straight from the matrix elements into
// compressed rows. The block is symmetric, so row b is the column <a|H|b> over a, which is what
// the terms of b's configurations reach: each row is summed in the order a dense block of the
// sector sums the same entry, hence the same numbers bit for bit. Only the loop over the terms
// depends on L; the assembly is compiled once.

#include <bitset>
#include <map>
#include <string>

#include "Hamiltonian.hpp"
#include "Sectors.hpp"
#include "fast/csr_block.hpp"

namespace fast {

template <int L>
CsrBlock sector_csr(const std::map<std::string, double>& parms, const SymmetrySector<L>& sector) {
  CsrRowBuilder rows(sector.dim());
  for (int b = 0; b < sector.dim(); ++b) {
    const SectorVector& ket = sector.vector(b);
    for (int j = 0; j < ket.count; ++j) {
      const std::bitset<L> config(static_cast<unsigned long>(ket.config[j]));
      chain_terms<L>(parms, config, [&](const std::bitset<L>& bra, double value) {
        const int c = static_cast<int>(bra.to_ulong());
        const int a = sector.slot(c);
        if (a >= 0) rows.add(a, sector.amp(c) * ket.amp[j] * value);
      });
    }
    rows.finish_row();
  }
  return rows.take();
}

}  // namespace fast

#endif
