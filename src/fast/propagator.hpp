#ifndef QUENCH_FAST_PROPAGATOR_HPP
#define QUENCH_FAST_PROPAGATOR_HPP

// One sector's share of the evolving state: psi(T) = exp(-i H T) psi(0), a block of times at a
// time, through the Jacobi-Anger expansion in the block's own time s = T - T_first:
// exp(-i H s) = exp(-i c s) sum_j (2 - [j = 0]) (-i)^j J_j(h s) T_j((H - c) / h), with c and h
// the middle and half width of an interval holding the spectrum. The Chebyshev vectors
// T_j((H - c) / h) psi come from the sparse block by the three-term recurrence; a matrix
// product for each part of the sum combines them for every time of the block (the coefficient
// of each term is real or imaginary, so each part of the sum needs one part of each vector),
// and the phase exp(-i c s) is applied after. Each block also yields the
// state at the next block's first time, so the phases stay exact at every time.
//
// Range of validity: the expansion is exact to 1e-15 (relative to |psi|) for every block whose
// times span at most block_span, as long as the spectrum lies in [lower, upper]. How a block
// evolves (all its vectors of a block of times at once, chunks of them, or its eigenvectors,
// which are exact for every T at a cost that does not grow with the width) is the sector
// plan's, taken on construction; a block of times outside the plan's range is refused.

#include <complex>
#include <cstddef>
#include <vector>

#include "fast/aligned.hpp"
#include "fast/chebyshev.hpp"
#include "fast/csr_block.hpp"
#include "fast/sector_plan.hpp"

namespace fast {

class Propagator {
 public:
  // h: the block (kept by reference, it must outlive the propagator); lower: its lowest
  // eigenvalue; upper: no eigenvalue lies above it; state: psi(0), real, in the block's basis.
  Propagator(const CsrBlock& h, double lower, double upper, const std::vector<double>& state,
             const RouteLimits& limits = default_limits);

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
  double* term_part(int part, int j, int k, int count);
  void chunk_coefficients(int first_term, int count, int terms);
  void apply_shift(int first, int rows);
  void evolve_block_dense(const double* times, int count);
  void evolve_block_expansion(const double* times, int count, bool more);

  const CsrBlock* h_;
  SpectralWindow window_;
  AlignedDoubles re_, im_;  // the state at the current block's first time
  int chunk_ = 0;                // Chebyshev vectors held at once; 0 for all of a block's
  long term_limit_ = 0;          // the most terms a block of times may take
  AlignedDoubles v_;        // Chebyshev vectors, by the part of the sum each part joins
  AlignedDoubles tail_;     // per part, the two vectors before the chunk's first
  AlignedDoubles gamma_;    // their coefficients at each time of the block
  AlignedDoubles hx_;       // H times the last vectors of both parts, kept between blocks
  std::vector<double> bessel_;   // expansion: J_j(h s) of every term j, time after time
  BesselMemo bessel_memo_;
  std::vector<std::complex<double>> shift_;  // per time: exp(-i c s)
  AlignedDoubles y_;        // dim x 2 m: real parts at the m times, then imaginary parts
  int m_ = 0;
  std::size_t next_first_ = 0;
  bool dense_ = false;            // through the block's eigenvectors instead
  AlignedDoubles modes_;     // dense: the eigenvectors, dim x dim
  std::vector<double> energies_;
  std::vector<double> weights_;   // dense: the initial state on the eigenvectors
};

}  // namespace fast

#endif
