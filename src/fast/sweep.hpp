#ifndef QUENCH_FAST_SWEEP_HPP
#define QUENCH_FAST_SWEEP_HPP

// The fast route's time loop: the state evolved a block of times at a time in the sectors it
// lives in, the error probabilities of the block's times in one batch, their rows written in
// one go. Nothing here depends on L or n; the reduced blocks come built.

#include <cstddef>
#include <ostream>
#include <vector>

#include "fast/decomposition.hpp"
#include "fast/reduced_blocks.hpp"
#include "progress.hpp"

namespace fast {

// The sectors the initial state lives in, in order, and its amplitudes there at time 0.
struct ActiveSectors {
  std::vector<int> index;
  std::vector<Amplitudes> reference;
  std::vector<std::vector<double>> zeros;  // the imaginary parts the reference points to
};
ActiveSectors active_sectors(const Decomposition& initial);

// Rows first .. last - 1 of the table.
struct TableRows {
  std::size_t first = 0;
  std::size_t last = static_cast<std::size_t>(-1);
};

// The rows `rows` of the table, from the quenched blocks of the active sectors. The state is
// evolved from T = 0 through every earlier block of times, and each block of times that holds
// a row of the range is evaluated whole, so every row is the same bits as in the whole table.
void sweep(ReducedBlocks& pe, const Decomposition& quenched, const std::vector<int>& active,
           std::ostream& out, Progress* progress, const TableRows& rows = TableRows());

}  // namespace fast

#endif
