#ifndef QUENCH_FAST_SECTOR_PLAN_HPP
#define QUENCH_FAST_SECTOR_PLAN_HPP

// Every choice the engine makes for a sector block, from what its caller knows of the block:
// how the block is held, how its levels and its vector are found, how it evolves and at what
// cost, whether its products are sliced or threaded, and whether its evolution fits the budget.
// The decomposition, the propagator, the products and the magnetisation split follow the plan
// and decide nothing themselves; every threshold of those choices is in this file.
//
// The contract between the builds: on every chain the default build runs, the wide build prints
// the default build's bytes. It is kept by construction, not by care: every route that differs
// from the default build's is taken only by blocks larger than the largest sector of the
// default grid's longest chain (shared_max_dim, derived from default_grid_end below), or by
// chains longer than that one. A block up to shared_max_dim is held dense, solved by the same
// dense or Krylov calls, evolves holding all its Chebyshev vectors (or through its
// eigenvectors) and multiplies in single BLAS calls, whichever build runs it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fast {

// The longest chain of the default build (CMakeLists.txt, QUENCH_MAX_L's default).
constexpr int default_grid_end = 12;

// The rows of the largest sector of an even chain, (R, F) = (+, +): the 2^L configurations
// with the 2^(L/2) reflection-symmetric ones counted twice, in orbits of four.
constexpr long largest_sector_dim(int sites) {
  return ((1L << sites) + 2 * (1L << (sites / 2))) / 4;
}

// The largest block the default build has; every block up to it takes the default build's
// routes in either build.
constexpr int shared_max_dim = static_cast<int>(largest_sector_dim(default_grid_end));

// The largest d whose dense d x d block of doubles fits in `bytes`.
constexpr int largest_dense_dim(std::size_t bytes) {
  std::size_t d = 0;
  while ((d + 1) * (d + 1) * sizeof(double) <= bytes) ++d;
  return static_cast<int>(d);
}

// No block is held as a dense matrix for its eigenvectors past this size.
constexpr std::size_t dense_matrix_max_bytes = std::size_t(256) << 20;

// The dimensions where routes change. The defaults are the only ones the engine uses; tests
// pass small ones to reach the large blocks' rules with small matrices.
struct RouteLimits {
  // Up to it a block is held dense and evolves holding all the Chebyshev vectors of a block of
  // times at once (or through its eigenvectors); above it the block is held in compressed rows,
  // solved by the Krylov route alone, and its vectors are chunked.
  int shared_max_dim;
  // Above it no block goes through its eigenvectors, and the budget holds.
  int eigenvector_max_dim;
};
constexpr RouteLimits default_limits{shared_max_dim, largest_dense_dim(dense_matrix_max_bytes)};

// Every sector of the chain after the default grid's longest fits below the eigenvector wall,
// so such chains take any coupling size.
static_assert(largest_sector_dim(default_grid_end + 2) <= default_limits.eigenvector_max_dim,
              "the next chain's sectors go through their eigenvectors at any coupling size");

// What the caller needs of a block.
enum class BlockRole {
  prints_levels,   // after the quench, in a sector the state does not live in
  may_hold_state,  // before the quench: its lowest vector is the state if it holds the ground
  evolves,         // after the quench, in a sector the state lives in
};

// How a block is held: dense (a column-major matrix wherever a dense solve takes it; for its
// products, compressed rows of the same numbers bit for bit), or compressed rows that never are
// dense.
enum class Storage { dense, compressed };

// How the lowest levels are found.
enum class LevelRoute {
  dense,   // the dense solve
  // The Krylov route where its values print as the dense solve's would
  // (krylov_levels_print_as_dense), the dense solve otherwise.
  krylov_where_printed_alike,
  krylov,  // the Krylov route alone
};

// Up to this dimension a dense solve finds a block's lowest levels faster than the Krylov
// route: bench/lowest_levels measured the crossover near 230 for generic blocks and near 480
// for blocks with multiplets, which take the Krylov route several deflated runs.
constexpr int dense_levels_max_dim = 400;

// How the lowest vector is found, where the block holds the state.
enum class VectorRoute { none, dense, krylov };

// How a block evolves, as far as its size tells before its spectrum is known.
struct EvolutionPlan {
  bool all_vectors = true;  // a block of times holds all its Chebyshev vectors at once
  int chunk_terms = 0;      // the vectors held at once otherwise (0 with all_vectors)
  long term_limit = 0;      // the most terms a block of times may take by the expansion
  bool eigenvectors_allowed = true;  // whether it may go through its eigenvectors
};

// Chebyshev vectors a chunked block holds at once: what a block of times needs at order-one
// couplings, so that those take one product per block of times.
constexpr int chunk_terms = 64;

struct SectorPlan {
  Storage storage = Storage::dense;
  LevelRoute levels = LevelRoute::dense;
  VectorRoute vector = VectorRoute::none;
  bool evolves = false;
  EvolutionPlan evolution;    // of the block as it evolves; meaningful where it evolves
};

// What a caller knows of a block before it is solved.
struct BlockFacts {
  int sites = 0;  // of the chain, for the refusal's message
  int dim = 0;
  BlockRole role = BlockRole::prints_levels;
  // Of a block that evolves, as it evolves (its m = 0 part where the state is held there): its
  // dimension (-1: dim, the block's own), its non-zero entries, and a bound on the magnitude of
  // its eigenvalues (largest absolute row sum of the whole sector's block). The entries and the
  // bound are read only where budget_applies.
  int evolved_dim = -1;
  std::size_t entries = 0;
  double norm_bound = 0.0;
};

// Whether the budget can refuse an evolving block of this dimension (as it evolves): only past
// the eigenvector wall. Elsewhere plan_block reads neither its entries nor its bound.
inline bool budget_applies(int evolved_dim, const RouteLimits& limits = default_limits) {
  return evolved_dim > limits.eigenvector_max_dim;
}

// The plan of one block. Throws std::runtime_error, naming the chain and what fits, for an
// evolving block above eigenvector_max_dim whose sweep by the expansion could need more than
// sweep_budget operations.
SectorPlan plan_block(const BlockFacts& facts, const RouteLimits& limits = default_limits);

// How a block evolves once its spectral window is known, and what a sweep costs.
struct ExpansionPlan {
  EvolutionPlan evolution;
  bool through_eigenvectors = false;
  long terms = 0;           // of a whole block of times; term_limit + 1 stands for more
  double operations = 0.0;  // floating-point operations of a sweep by the expansion
};

// The route of a block of dimension dim with `entries` non-zero entries whose spectral window
// has the given half width.
ExpansionPlan plan_expansion(int dim, std::size_t entries, double half_width,
                             const RouteLimits& limits = default_limits);

// Floating-point operations of a sweep by the expansion of a block of dimension dim with
// `entries` non-zero entries, given the terms of one block of times: the sparse products of
// the recurrence and the products that combine the vectors at every time of the block.
double sweep_operations(int dim, std::size_t entries, long terms);

// The most operations a sweep of one sector may take by the expansion. A block large enough
// for this to matter has no cheaper route, and the work grows with the couplings' size.
constexpr double sweep_budget = 2e13;

// The most terms a block of times may take while it holds all its vectors: past it the
// eigenvectors cost less and hold less memory.
inline long max_terms(int dim) { return 2L * dim + 64; }

// Whether Krylov levels (times printed_as, as they are printed) print as the dense solve's
// would: each value's six significant digits are those of any number within 1e-10 of it
// (relative), and it lies clear of zero by 1e-10 of the block's bound, below which it is
// rounding in either route. Outside the range where decimal steps are plain doubles, no value
// counts as clear.
bool krylov_levels_print_as_dense(const std::vector<double>& values, double printed_as,
                                  double bound);

// Whether a product of M rows is cut into slices of gemm_slice_rows rows, each one BLAS call
// spread over the threads; up to shared_max_dim it is the default build's single call.
inline bool sliced_product(int rows) { return rows > shared_max_dim; }
constexpr int gemm_slice_rows = 1024;

// Whether a sparse product over `entries` entries is spread over the threads: below 2^17 it
// takes tens of microseconds, which waking the threads and waiting for the slowest of them
// costs already; on a loaded machine far more. The split is by rows, each summed by one thread
// in a fixed order, so it changes no bit.
inline bool threaded_product(std::size_t entries) { return entries >= (std::size_t(1) << 17); }

// How many row slices a block of order dim is assembled in, on `threads` threads: one below
// 8192 rows, where a whole block takes a few milliseconds; else a few per thread, so that a
// slow slice does not hold the others up. How a block is sliced changes no bit of it.
inline int assembly_slices(int dim, int threads) {
  if (threads <= 1 || dim < 8192) return 1;
  return std::min(4 * threads, dim / 1024);
}

// Whether a field-free chain holds an m = 0 state to its m = 0 vectors: only past the default
// grid, so that the chains the default build runs go the same way in either build.
constexpr bool magnetisation_split(int sites) { return sites > default_grid_end; }

}  // namespace fast

#endif
