#ifndef QUENCH_FAST_PROPAGATOR_HPP
#define QUENCH_FAST_PROPAGATOR_HPP

// One sector's share of the evolving state: psi(T) = exp(-i H T) psi(0), a block of times at a
// time, through the Jacobi-Anger expansion in the block's own time s = T - T_first:
// exp(-i H s) = exp(-i c s) sum_j (2 - [j = 0]) (-i)^j J_j(h s) T_j((H - c) / h), with c and h
// the middle and half width of an interval holding the spectrum. The Chebyshev vectors
// T_j((H - c) / h) psi come from the sparse block by the three-term recurrence; one
// matrix-matrix product combines them for every time of the block. Each block also yields the
// state at the next block's first time, so the phases stay exact at every time.
//
// Range of validity: the expansion is exact to 1e-15 (relative to |psi|) for every block whose
// times span at most block_span, as long as the spectrum lies in [lower, upper]; it needs about
// h * block_span terms. Blocks as large as those of a 12-site chain hold all of a block's
// vectors at once and, at a large spectral width (strong couplings), go through the block's
// eigenvectors instead, which is exact for every T at a cost that does not grow with the width.
// Larger blocks hold at most chunk_terms vectors at a time, so their memory grows with the
// dimension alone; they take the eigenvectors only up to eigenvector_max_dim, past which the
// dense matrix itself is the wall, and the work of the expansion is capped by
// check_sweep_budget before a run starts. The choice is made on construction; a block of times
// outside that range is refused.

#include <complex>
#include <cstddef>
#include <vector>

#include "fast/sector_hamiltonian.hpp"

namespace fast {

// Whole blocks of times span this much, the extra time that starts the next block included.
constexpr int times_per_block = 64;
constexpr double block_span = 0.01 * times_per_block;
constexpr int blocks_per_sweep = (10000 + times_per_block - 1) / times_per_block;

// The largest argument and number of orders bessel_j takes: its recurrence starts 2 (count + x)
// orders up, which must stay a count of int; far above the 2 dim + 64 terms of a block that
// holds all its vectors, and above what sweep_budget lets a chunked one take.
constexpr double bessel_max_argument = 1 << 24;
constexpr int bessel_max_count = 1 << 24;

// J_0(x) .. J_{count-1}(x) by Miller's backward recurrence, normalised with
// J_0 + 2 (J_2 + J_4 + ...) = 1. Throws std::invalid_argument outside 0 <= x <=
// bessel_max_argument, 1 <= count <= bessel_max_count.
void bessel_j(double x, int count, std::vector<double>& j);

// The number of Chebyshev terms that represent exp(-i x E), E in [-1, 1], to 1e-15:
// |J_j(x)| <= (x / 2)^j / j!, and past j = x the tail is at most twice its first term. Counts
// above `limit` are not needed, so limit + 1 stands for all of them (and for any x too large
// to count up to).
long chebyshev_terms(double x, long limit);

// The middle and half width of an interval a little wider than [lower, upper]; no width for a
// single level, whose phase is all that turns.
struct SpectralWindow {
  double centre = 0.0;
  double half_width = 0.0;
};
SpectralWindow spectral_window(double lower, double upper);

// The most terms the expansion of a block of dimension dim may take when it holds all of them:
// past it the eigenvectors cost less and hold less memory.
inline long max_terms(int dim) { return 2L * dim + 64; }

// Chebyshev vectors held at once by a block above BlockRoutes::all_vectors_max_dim: one block
// of times' worth at order-one couplings, so that their single product stays as it was.
constexpr int chunk_terms = times_per_block;

// Which blocks take which route; parameters only so that tests reach the large-block rules
// with small matrices.
struct BlockRoutes {
  // Up to this dimension a block holds all its Chebyshev vectors at once, or its eigenvectors:
  // the largest sector of a 12-site chain, whose tables stay as they always were.
  int all_vectors_max_dim;
  // Above it no block goes through its eigenvectors: the dense matrix alone would take 256 MiB
  // (a 14-site chain's sectors stay below, so they take any coupling size as they did).
  int eigenvector_max_dim;
};
constexpr BlockRoutes default_routes{1056, 5792};

// Whether the expansion is the cheaper way to evolve the block h, given the terms a whole block
// of times needs; the eigenvectors take over where it is not.
bool expansion_pays(const SparseBlock& h, long terms, const BlockRoutes& routes = default_routes);

// Floating-point operations of a sweep by the expansion of a block of dimension dim with
// `entries` non-zero entries, given the terms of one block of times: the sparse products of
// the recurrence and the products that combine the vectors at every time of the block.
double sweep_operations(int dim, std::size_t entries, long terms);

// The most operations a sweep of one sector may take by the expansion. A block large enough
// for this to matter has no cheaper route, and the work grows with the couplings' size.
constexpr double sweep_budget = 2e13;

// Throws std::runtime_error, naming the chain and what fits, when a sector of a chain of
// `sites` sites whose block has `dim` rows, `entries` non-zero entries and no eigenvalue beyond
// +-bound could need more than sweep_budget operations by the expansion. Blocks that may still
// go through their eigenvectors are let through.
void check_sweep_budget(int sites, int dim, std::size_t entries, double bound,
                        const BlockRoutes& routes = default_routes);

class Propagator {
 public:
  // h: the block (kept by reference, it must outlive the propagator); lower: its lowest
  // eigenvalue; upper: no eigenvalue lies above it; state: psi(0), real, in the block's basis.
  Propagator(const SparseBlock& h, double lower, double upper, const std::vector<double>& state,
             const BlockRoutes& routes = default_routes);

  // The state at times[first .. first + count), count <= times_per_block. Blocks follow each
  // other: first is 0 at the first call and the end of the previous block after.
  void evolve_block(const std::vector<double>& times, std::size_t first, int count);

  // The same for a block given by its own times: times[0 .. count) and, when `more`, the next
  // block's first time times[count]. Blocks must follow each other on one grid that starts at
  // T = 0, each spanning (with the next block's first time) at most what the expansion allows.
  void evolve_span(const double* times, int count, bool more);

  // At time times[first + t] of the last block: real parts from real_parts() + t * dim(),
  // imaginary parts from imaginary_parts() + t * dim().
  std::size_t dim() const { return static_cast<std::size_t>(h_->dim); }
  const double* real_parts() const { return y_.data(); }
  const double* imaginary_parts() const { return y_.data() + static_cast<std::size_t>(m_) * dim(); }
  bool through_eigenvectors() const { return dense_; }

 private:
  void decompose_fully();
  void chebyshev_chunk(int first_term, int count);
  void next_chebyshev(int j, const double* hx, const double* cur, const double* prev,
                      double* next) const;
  void chunk_coefficients(int first_term, int count, int terms);
  void evolve_block_dense(const double* times, int count);
  void evolve_block_expansion(const double* times, int count, bool more);

  const SparseBlock* h_;
  SpectralWindow window_;
  std::vector<double> re_, im_;  // the state at the current block's first time
  int chunk_ = 0;                // Chebyshev vectors held at once; 0 for all of a block's
  std::vector<double> v_;        // Chebyshev vectors: real parts, then imaginary parts
  std::vector<double> tail_;     // per part, the two vectors before the chunk's first
  std::vector<double> gamma_;    // their coefficients at each time of the block
  std::vector<double> hx_;       // H times the last vectors of both parts, kept between blocks
  std::vector<double> bessel_;   // expansion: J_j(h s) of every term j, time after time
  std::vector<std::complex<double>> shift_, power_;  // per time: exp(-i c s), (-i)^j of term j
  std::vector<double> y_;        // dim x 2 m: real parts at the m times, then imaginary parts
  int m_ = 0;
  std::size_t next_first_ = 0;
  bool dense_ = false;            // through the block's eigenvectors instead
  std::vector<double> modes_;     // dense: the eigenvectors, dim x dim
  std::vector<double> energies_;
  std::vector<double> weights_;   // dense: the initial state on the eigenvectors
};

}  // namespace fast

#endif
