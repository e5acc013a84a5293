#ifndef QUENCH_FAST_SECTOR_HAMILTONIAN_HPP
#define QUENCH_FAST_SECTOR_HAMILTONIAN_HPP

// The chain's Hamiltonian in one symmetry sector, <a|H|b> over the sector's basis vectors,
// straight from the matrix elements of chain_terms. Only the loops over the terms depend on L;
// the storage and products are compiled once.

#include <bitset>
#include <cstddef>
#include <vector>

#include "chain_terms.hpp"
#include "fast/csr_block.hpp"
#include "fast/sectors.hpp"
#include "parameters.hpp"

namespace fast {

// Every contribution to columns first .. last - 1 of the block <a|H|b> of one sector, column b
// after column b, each entry's terms in one fixed order: both storages below sum them alike,
// hence the same numbers bit for bit.
template <int L, class Add>
void for_each_sector_term(const parameters& parms, const SymmetrySector<L>& sector, int first,
                          int last, Add add) {
  for (int b = first; b < last; ++b) {
    const SectorVector& ket = sector.vector(b);
    for (int j = 0; j < ket.count; ++j) {
      const std::bitset<L> config(static_cast<unsigned long>(ket.config[j]));
      chain_terms<L>(parms, config, [&](const std::bitset<L>& bra, double value) {
        const int c = static_cast<int>(bra.to_ulong());
        const int a = sector.slot(c);
        if (a >= 0) add(a, b, sector.amp(c) * ket.amp[j] * value);
      });
    }
  }
}

template <int L, class Add>
void for_each_sector_term(const parameters& parms, const SymmetrySector<L>& sector, Add add) {
  for_each_sector_term<L>(parms, sector, 0, sector.dim(), add);
}

// Column-major dim x dim block <a|H|b> of one sector.
template <int L>
std::vector<double> sector_matrix(const parameters& parms, const SymmetrySector<L>& sector) {
  const int dim = sector.dim();
  std::vector<double> h(static_cast<std::size_t>(dim) * dim, 0.0);
  for_each_sector_term<L>(parms, sector, [&](int a, int b, double value) {
    h[a + static_cast<std::size_t>(b) * dim] += value;
  });
  return h;
}

// The same block in compressed rows, never held dense. The block is symmetric, so row b is the
// column <a|H|b> over a, which is what the terms of b's configurations reach.
template <int L>
CsrBlock sector_csr(const parameters& parms, const SymmetrySector<L>& sector) {
  return csr_by_row_slices(sector.dim(), [&parms, &sector](int first, int last,
                                                           CsrRowBuilder& rows) {
    int row = first;
    for_each_sector_term<L>(parms, sector, first, last, [&](int a, int b, double value) {
      for (; row < b; ++row) rows.finish_row();
      rows.add(a, value);
    });
    for (; row < last; ++row) rows.finish_row();
  });
}

// Two levels closer than this, relative to the Hamiltonian's norm bound, are one level: well
// above the rounding of a dense solver, far below any gap the couplings can open.
inline double level_tolerance(double scale) { return 1e-13 * scale; }

// Whether the Hamiltonian has terms that move a configuration (exchange or field).
bool has_offdiagonal_terms(const parameters& parms);

}  // namespace fast

#endif
