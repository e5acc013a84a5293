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
// h * block_span terms, so at a large spectral width (strong couplings) the propagator goes
// through the block's eigenvectors instead, which is exact for every T at a cost that does not
// grow with the width. The choice is made on construction; a block of times outside that
// range is refused.

#include <cstddef>
#include <vector>

#include "fast/sector_hamiltonian.hpp"

namespace fast {

// Whole blocks of times span this much, the extra time that starts the next block included.
constexpr int times_per_block = 64;
constexpr double block_span = 0.01 * times_per_block;
constexpr int blocks_per_sweep = (10000 + times_per_block - 1) / times_per_block;

// The largest argument and number of orders bessel_j takes: its recurrence starts 2 (count + x)
// orders up, which must stay a count of int; far above the 2 dim + 64 terms of any block.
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

// The most terms the expansion of a block of dimension dim may take: past it the
// eigenvectors cost less and hold less memory.
inline long max_terms(int dim) { return 2L * dim + 64; }

// Whether the expansion is the cheaper way to evolve the block h, given the terms a whole block
// of times needs; the eigenvectors take over where it is not.
bool expansion_pays(const SparseBlock& h, long terms);

class Propagator {
 public:
  // h: the block (kept by reference, it must outlive the propagator); lower: its lowest
  // eigenvalue; upper: no eigenvalue lies above it; state: psi(0), real, in the block's basis.
  Propagator(const SparseBlock& h, double lower, double upper, const std::vector<double>& state);

  // The state at times[first .. first + count), count <= times_per_block. Blocks follow each
  // other: first is 0 at the first call and the end of the previous block after.
  void evolve_block(const std::vector<double>& times, std::size_t first, int count);

  // At time times[first + t] of the last block: real parts from real_parts() + t * dim(),
  // imaginary parts from imaginary_parts() + t * dim().
  std::size_t dim() const { return static_cast<std::size_t>(h_->dim); }
  const double* real_parts() const { return y_.data(); }
  const double* imaginary_parts() const { return y_.data() + static_cast<std::size_t>(m_) * dim(); }
  bool through_eigenvectors() const { return dense_; }

 private:
  void decompose_fully();
  void chebyshev_vectors(int terms);
  void next_chebyshev(double* base, int j, const double* hx) const;
  void evolve_block_dense(const std::vector<double>& times, std::size_t first, int count);
  void evolve_block_expansion(const std::vector<double>& times, std::size_t first, int count);

  const SparseBlock* h_;
  SpectralWindow window_;
  std::vector<double> re_, im_;  // the state at the current block's first time
  std::vector<double> v_;        // Chebyshev vectors: real parts, then imaginary parts
  std::vector<double> gamma_;    // their coefficients at each time of the block
  std::vector<double> hx_;       // H times the last vectors, kept between blocks
  std::vector<double> bessel_;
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
