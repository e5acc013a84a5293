#ifndef QUENCH_FAST_SWEEP_HPP
#define QUENCH_FAST_SWEEP_HPP

// The engine's time loop: the state evolved a block of times at a time in the sectors it
// lives in (time_grid.hpp), the quantities of the block's delivered times in one batch each,
// handed to the consumer as one batch of rows. Nothing here depends on L or n; the reduced
// blocks and the site profile come built.

#include <vector>

#include "fast/decomposition.hpp"
#include "fast/reduced_blocks.hpp"
#include "fast/run.hpp"
#include "fast/site_profile.hpp"

namespace fast {

// The sectors the initial state lives in, in order, and its amplitudes there at time 0.
struct ActiveSectors {
  std::vector<int> index;
  std::vector<Amplitudes> reference;
  std::vector<std::vector<double>> zeros;  // the imaginary parts the reference points to
};
ActiveSectors active_sectors(const Decomposition& initial);

// What the loop computes: one ReducedBlocks per requested block (pe, entropy), the site
// profile when the magnetisation is asked for; times is the request's grid.
struct SweepWork {
  std::vector<ReducedBlocks>* blocks = nullptr;
  SiteProfile* profile = nullptr;
  const std::vector<double>* times = nullptr;
};

// Every requested row, from the quenched blocks of the active sectors.
void sweep(const SweepWork& work, const Decomposition& quenched, const ActiveSectors& active,
           const RunRequest& request, RunConsumer& out);

}  // namespace fast

#endif
