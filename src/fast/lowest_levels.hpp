#ifndef QUENCH_FAST_LOWEST_LEVELS_HPP
#define QUENCH_FAST_LOWEST_LEVELS_HPP

// The lowest eigenvalues of a real symmetric sector block, with the vectors of its lowest level,
// by either of two solvers: a dense one, or ARPACK-ng's implicitly restarted Lanczos method on
// the sparse block, deflated until no level below the last one reported is missing: a Krylov
// space grown from one vector holds a single direction of each eigenspace, so the copies of a
// degenerate level are found one deflation after the other. Every tolerance is relative to a
// bound on the block's norm, so a block scaled by any factor gives levels scaled by it. Which
// solver a block takes is the sector plan's. A solver that fails says so in its result.

#include <string>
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
  std::string failure;  // empty, or why the solver gave no levels (then all else is empty)
  bool found() const { return failure.empty(); }
};

// The min(count, dim) lowest levels of h, densely or by the Krylov route. ARPACK keeps its
// state between the calls of one iteration in static storage, so Krylov iterations of
// concurrent runs take turns.
Levels lowest_levels_dense(const CsrBlock& h, int count, bool want_ground);
Levels lowest_levels_krylov(const CsrBlock& h, int count, bool want_ground);

}  // namespace fast

#endif
