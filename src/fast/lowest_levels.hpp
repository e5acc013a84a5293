#ifndef QUENCH_FAST_LOWEST_LEVELS_HPP
#define QUENCH_FAST_LOWEST_LEVELS_HPP

// The lowest eigenvalues of a real symmetric sector block, with the vectors of its lowest level.
// Small blocks go to a dense solver, larger ones to ARPACK-ng's implicitly restarted Lanczos
// method on the sparse block, deflated until no level below the last one reported is missing: a Krylov
// space grown from one vector holds a single direction of each eigenspace, so the copies of a
// degenerate level are found one deflation after the other. Every tolerance is relative to a
// bound on the block's norm, so a block scaled by any factor gives levels scaled by it.

#include <vector>

#include "fast/csr_block.hpp"

namespace fast {

struct Levels {
  std::vector<double> values;  // ascending, as many copies of a degenerate level as it has
  // Column-major dim x ground_count, when asked for: the vectors of values[0] and of every
  // reported value that coincides with it to the block's scale.
  std::vector<double> ground;
  int ground_count = 0;
  int products = 0;  // matrix-vector products the Krylov route took (0 on the dense route)
};

// Up to this dimension a dense solve is the faster route: bench/lowest_levels measured the
// crossover near 230 for generic blocks and near 480 for blocks with multiplets, which take
// the Krylov route several deflated runs.
constexpr int dense_levels_max_dim = 400;

// The min(count, dim) lowest levels of h. ARPACK keeps its state between the calls of one
// iteration in static storage, so Krylov iterations of concurrent runs take turns.
Levels lowest_levels(const CsrBlock& h, int count, bool want_ground);

// The two routes, whatever the dimension.
Levels lowest_levels_dense(const CsrBlock& h, int count, bool want_ground);
Levels lowest_levels_krylov(const CsrBlock& h, int count, bool want_ground);

}  // namespace fast

#endif
