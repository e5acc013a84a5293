#ifndef QUENCH_FAST_QUENCH_HPP
#define QUENCH_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is handled in the four sectors of {1, R, F, RF}, with blocks built
// straight from the matrix elements: real solvers give the lowest eigenvalues of every sector
// and the ground state; the state evolves in the sectors it lives in, a block of times at a
// time, through Chebyshev vectors of the sparse quenched block; the reduced matrices are taken
// sector by sector (SectorPE). The console lines and the table are those of the
// straightforward route.

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BasisFactory.hpp"
#include "Hamiltonian.hpp"
#include "Sectors.hpp"
#include "SectorPE.hpp"
#include "perform.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "tensor/tensor.hpp"

namespace fast_detail {

typedef std::complex<double> cplx;

// Column-major dim x dim block <a|H|b> of one sector.
template <int L>
std::vector<double> sector_matrix(const parameters& parms, const SymmetrySector<L>& sector) {
  const int dim = sector.dim();
  std::vector<double> h(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int b = 0; b < dim; ++b) {
    const SectorVector& ket = sector.vector(b);
    for (int j = 0; j < ket.count; ++j) {
      const std::bitset<L> config(static_cast<unsigned long>(ket.config[j]));
      chain_terms<L>(parms, config, [&](const std::bitset<L>& bra, double value) {
        const int c = static_cast<int>(bra.to_ulong());
        const int a = sector.slot(c);
        if (a >= 0) h[a + static_cast<std::size_t>(b) * dim] += sector.amp(c) * ket.amp[j] * value;
      });
    }
  }
  return h;
}

inline bool has_offdiagonal_terms(const parameters& parms) {
  const auto nonzero = [&](const char* key) { return parms.count(key) && parms.at(key) != 0.0; };
  return nonzero("Jxy") || nonzero("hx");
}

// A real symmetric sector block, row by row with the non-zero columns of each row.
struct SparseBlock {
  int dim = 0;
  std::vector<int> start;  // row i holds entries start[i] .. start[i + 1] - 1
  std::vector<int> column;
  std::vector<double> value;
};

// From a column-major symmetric block: column i read as row i.
inline SparseBlock sparse_of(const std::vector<double>& dense, int dim) {
  SparseBlock h;
  h.dim = dim;
  h.start.push_back(0);
  for (int i = 0; i < dim; ++i) {
    for (int j = 0; j < dim; ++j) {
      const double v = dense[j + static_cast<std::size_t>(i) * dim];
      if (v == 0.0) continue;
      h.column.push_back(j);
      h.value.push_back(v);
    }
    h.start.push_back(static_cast<int>(h.column.size()));
  }
  return h;
}

// y = H x
inline void multiply(const SparseBlock& h, const double* x, double* y) {
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0;
    for (int k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * x[h.column[k]];
    y[i] = sum;
  }
}

// The largest row sum of |H| beside the diagonal, added to it: no eigenvalue lies above.
inline double gershgorin_upper(const SparseBlock& h) {
  double upper = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < h.dim; ++i) {
    double bound = 0.0;
    for (int k = h.start[i]; k < h.start[i + 1]; ++k)
      bound += h.column[k] == i ? h.value[k] : std::abs(h.value[k]);
    upper = std::max(upper, bound);
  }
  return upper;
}

// One sector's part of a decomposition and of the initial state.
struct SectorPart {
  std::vector<double> evals;      // the lowest eigenvalues, ascending
  std::vector<double> component;  // the initial state in the sector basis; empty if zero
  SparseBlock hamiltonian;        // after the quench, in the sectors the state lives in
  double upper = 0.0;             // no eigenvalue of that block lies above
  std::vector<double> dense;      // that block column-major where it is evolved through its
                                  // eigenvectors, else empty
};

struct Decomposition {
  std::array<SectorPart, 4> parts;
  std::vector<double> lowest;  // the lowest eigenvalues over all sectors, at most five
};

inline std::vector<double> lowest_five(const std::array<SectorPart, 4>& parts) {
  std::vector<double> all;
  for (const SectorPart& p : parts)
    all.insert(all.end(), p.evals.begin(), p.evals.begin() + std::min<std::size_t>(5, p.evals.size()));
  std::sort(all.begin(), all.end());
  if (all.size() > 5) all.resize(5);
  return all;
}

// The largest absolute row sum of a column-major symmetric block: a bound on its norm, and the
// scale every tolerance of this route is measured against.
inline double row_sum_bound(const std::vector<double>& h, int dim) {
  double bound = 0.0;
  for (int b = 0; b < dim; ++b) {
    double sum = 0.0;
    for (int a = 0; a < dim; ++a) sum += std::abs(h[a + static_cast<std::size_t>(b) * dim]);
    bound = std::max(bound, sum);
  }
  return bound;
}

// Two levels closer than this, relative to the Hamiltonian's norm bound, are one level: well
// above the rounding of a dense solver, far below any gap the couplings can open.
inline double level_tolerance(double scale) { return 1e-13 * scale; }

// The power of two just above x > 0. Dividing by it is exact, so couplings scaled by a power of
// two give bit-identical blocks, and every other factor rounds the same way as order-one ones.
inline double power_of_two_above(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  return std::ldexp(1.0, exponent);
}

// The eigenvalues 1..count of the dense block h (destroyed), ascending, with their vectors in z
// (dim x count) when asked for.
inline void lowest_pairs(std::vector<double>& h, int dim, int count, std::vector<double>& evals,
                         std::vector<double>* z, const char* what) {
  evals.assign(static_cast<std::size_t>(dim), 0.0);
  if (z) z->assign(static_cast<std::size_t>(dim) * count, 0.0);
  int found = 0, info = 0;
  mysyevr(z ? 'V' : 'N', dim, h.data(), dim, 1, count, evals.data(), z ? z->data() : nullptr, dim,
          &found, &info);
  check_converged(info, what);
  evals.resize(static_cast<std::size_t>(found));
}

// The lowest eigenvalues of one sector's dense block h (destroyed), with the vector of the
// lowest when asked for.
inline void lowest_of_block(std::vector<double>& h, int dim, SectorPart& part, bool want_vector,
                            const char* what) {
  if (dim == 0) return;
  std::vector<double> z;
  lowest_pairs(h, dim, std::min(5, dim), part.evals, want_vector ? &z : nullptr, what);
  if (want_vector) part.component.assign(z.begin(), z.begin() + dim);
}

// The number of eigenvalues within the tolerance of the lowest.
inline int ground_multiplicity(const std::vector<double>& evals, double tolerance) {
  int k = 0;
  while (k < static_cast<int>(evals.size()) && evals[k] <= evals.front() + tolerance) ++k;
  return k;
}

// An orthonormal basis (dim x k) of the ground eigenspace of the block h, however many vectors
// it holds: the request grows until a level above the ground one is seen.
inline std::vector<double> ground_eigenspace(const std::vector<double>& h, int dim,
                                             double tolerance, int& k) {
  std::vector<double> evals, z;
  for (int count = std::min(10, dim);; count = std::min(2 * count, dim)) {
    std::vector<double> work(h);
    lowest_pairs(work, dim, count, evals, &z, "initial Hamiltonian");
    k = ground_multiplicity(evals, tolerance);
    if (k < count || count == dim) return z;
  }
}

// The state a degenerate ground level starts from, whatever basis of it the solver returned:
// P e_a / |P e_a| for the projector P onto the level and the first basis vector e_a whose
// projection is not negligible. Projections carry the solver's rounding relative to the block's
// scale, so only those far above it count.
inline std::vector<double> rule_state(const std::vector<double>& z, int dim, int k) {
  const double negligible = 1e-8;
  for (int a = 0; a < dim; ++a) {
    double norm2 = 0.0;
    for (int j = 0; j < k; ++j) norm2 += z[a + static_cast<std::size_t>(j) * dim] * z[a + static_cast<std::size_t>(j) * dim];
    if (std::sqrt(norm2) <= negligible) continue;
    std::vector<double> state(static_cast<std::size_t>(dim), 0.0);
    for (int j = 0; j < k; ++j) {
      const double weight = z[a + static_cast<std::size_t>(j) * dim] / std::sqrt(norm2);
      for (int b = 0; b < dim; ++b) state[b] += weight * z[b + static_cast<std::size_t>(j) * dim];
    }
    return state;
  }
  throw std::runtime_error("the ground level of the initial Hamiltonian has no basis vector in it");
}

// The ground states of a diagonal Hamiltonian: the configuration of lowest position among those
// of lowest energy, as a dense diagonalisation of the full matrix takes it.
template <int L>
Decomposition diagonal_ground_state(const parameters& parms,
                                    const std::vector<SymmetrySector<L>>& sectors) {
  Decomposition d;
  std::vector<double> energy(pow2<L>(), 0.0);
  for (int c = 0; c < pow2<L>(); ++c)
    chain_terms<L>(parms, std::bitset<L>(static_cast<unsigned long>(c)),
                   [&](const std::bitset<L>& bra, double value) {
                     if (bra.to_ulong() == static_cast<unsigned long>(c)) energy[c] += value;
                   });
  const int ground = static_cast<int>(std::min_element(energy.begin(), energy.end()) - energy.begin());
  std::vector<double> sorted(energy);
  std::sort(sorted.begin(), sorted.end());
  d.lowest.assign(sorted.begin(), sorted.begin() + std::min<std::size_t>(5, sorted.size()));
  for (int s = 0; s < 4; ++s) {
    const int slot = sectors[s].slot(ground);
    if (slot < 0) continue;
    d.parts[s].component.assign(static_cast<std::size_t>(sectors[s].dim()), 0.0);
    d.parts[s].component[slot] = sectors[s].amp(ground);
  }
  return d;
}

// The Hamiltonian before the quench and its ground state. A diagonal Hamiltonian (no exchange,
// no field) starts from its lowest-position ground configuration; otherwise the ground state of
// the sector with the lowest eigenvalue, the first sector in order when the level spans several,
// and inside that sector the rule of rule_state when its ground level is degenerate. The
// blocks are solved divided by a power of two near their common norm bound, so that the state
// does not depend on the couplings' overall scale.
template <int L>
Decomposition initial_ground_state(const parameters& parms,
                                   const std::vector<SymmetrySector<L>>& sectors) {
  if (!has_offdiagonal_terms(parms)) return diagonal_ground_state<L>(parms, sectors);
  double scale = 0.0;  // blocks are cheap to build next to their solution: built again below
  for (const SymmetrySector<L>& sector : sectors)
    scale = std::max(scale, row_sum_bound(sector_matrix<L>(parms, sector), sector.dim()));
  const double unit = power_of_two_above(scale);
  const auto scaled_block = [&](int s) {
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    for (double& v : h) v /= unit;
    return h;
  };
  Decomposition d;
  for (int s = 0; s < 4; ++s) {
    std::vector<double> h = scaled_block(s);
    lowest_of_block(h, sectors[s].dim(), d.parts[s], true, "initial Hamiltonian");
  }
  const double tolerance = level_tolerance(scale / unit);
  const double e0 = lowest_five(d.parts).front();
  bool chosen = false;
  for (int s = 0; s < 4; ++s) {
    SectorPart& p = d.parts[s];
    const bool ground_here = !p.evals.empty() && p.evals.front() <= e0 + tolerance;
    if (chosen || !ground_here) p.component.clear();
    if (!chosen && ground_here && ground_multiplicity(p.evals, tolerance) > 1) {
      int k = 0;
      const std::vector<double> z = ground_eigenspace(scaled_block(s), sectors[s].dim(), tolerance, k);
      p.component = rule_state(z, sectors[s].dim(), k);
    }
    chosen = chosen || ground_here;
    for (double& e : p.evals) e *= unit;
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

// <psi|H|psi> of the initial state in the quenched Hamiltonian.
inline double quenched_energy(const Decomposition& quenched) {
  double energy = 0.0;
  for (const SectorPart& p : quenched.parts) {
    if (p.component.empty()) continue;
    std::vector<double> hc(p.component.size());
    multiply(p.hamiltonian, p.component.data(), hc.data());
    for (std::size_t a = 0; a < hc.size(); ++a) energy += p.component[a] * hc[a];
  }
  return energy;
}

// J_0(x) .. J_{count-1}(x) by Miller's backward recurrence, normalised with
// J_0 + 2 (J_2 + J_4 + ...) = 1.
inline void bessel_j(double x, int count, std::vector<double>& j) {
  j.assign(static_cast<std::size_t>(count), 0.0);
  if (x < 1e-300) {
    j[0] = 1.0;
    return;
  }
  const int top = 2 * (count + static_cast<int>(x)) + 32;
  double next = 0.0, cur = 1e-300, norm = 0.0;
  for (int k = top; k >= 0; --k) {
    if (k < count) j[k] = cur;
    if (k % 2 == 0) norm += k == 0 ? cur : 2.0 * cur;
    const double prev = k > 0 ? 2.0 * k / x * cur - next : 0.0;
    next = cur;
    cur = prev;
    if (std::abs(cur) > 1e250) {  // rescale everything kept so far
      for (double& v : j) v *= 1e-250;
      next *= 1e-250;
      cur *= 1e-250;
      norm *= 1e-250;
    }
  }
  for (double& v : j) v /= norm;
}

// The number of Chebyshev terms that represent exp(-i x E), E in [-1, 1], to 1e-15:
// |J_j(x)| <= (x / 2)^j / j!, and past j = x the tail is at most twice its first term. Counts
// above `limit` are not needed, so limit + 1 stands for all of them (and for any x too large
// to count up to).
inline long chebyshev_terms(double x, long limit) {
  if (!(x > 0.0)) return 1;
  if (!(x < static_cast<double>(limit))) return limit + 1;
  double log_term = 0.0;  // log of (x / 2)^p / p!
  for (long p = 1; p <= limit; ++p) {
    log_term += std::log(x / 2.0) - std::log(static_cast<double>(p));
    if (p > x && log_term + std::log(4.0) < std::log(1e-15)) return p + 1;
  }
  return limit + 1;
}

// One sector's share of the evolving state: psi(T) = exp(-i H T) psi(0), a block of times at a
// time, through the Jacobi-Anger expansion in the block's own time s = T - T_first:
// exp(-i H s) = exp(-i c s) sum_j (2 - [j = 0]) (-i)^j J_j(h s) T_j((H - c) / h), with c and h
// the middle and half width of an interval holding the spectrum. The Chebyshev vectors
// T_j((H - c) / h) psi come from the sparse block by the three-term recurrence; one
// matrix-matrix product combines them for every time of the block. Each block also yields the
// state at the next block's first time, so the phases stay exact at every time.
struct Propagator {
  int sector = 0;
  const SparseBlock* h = nullptr;
  double centre = 0.0;
  double half_width = 0.0;
  std::vector<double> re, im;  // the state at the current block's first time
  std::vector<double> v;       // Chebyshev vectors: real parts, then imaginary parts
  std::vector<double> gamma;   // their coefficients at each time of the block
  std::vector<double> y;       // dim x 2 m: real parts at the m times, then imaginary parts
  int m = 0;
  bool dense = false;          // through the block's eigenvectors instead
  std::vector<double> modes;   // dense: the eigenvectors, dim x dim
  std::vector<double> energies;
  std::vector<double> weights; // dense: the initial state on the eigenvectors
};

// Whole blocks of times span this much, the extra time that starts the next block included.
constexpr int times_per_block = 64;
constexpr double block_span = 0.01 * times_per_block;
constexpr int blocks_per_sweep = (10000 + times_per_block - 1) / times_per_block;

// Floating-point operations of a sweep through the expansion, and through the block's own
// eigenvectors (about ten dim^3 for the decomposition, one product per block of times). The
// expansion's sparse products and narrow gemm run about three times slower per operation than
// the decomposition's (measured at L = 12), hence its weight.
inline double expansion_cost(const SparseBlock& h, long terms) {
  const double m = times_per_block + 1;
  return 3.0 * blocks_per_sweep * static_cast<double>(terms) *
         (4.0 * static_cast<double>(h.column.size()) + 8.0 * h.dim * m);
}

inline double eigenvector_cost(int dim) {
  const double d = dim;
  return 10.0 * d * d * d + blocks_per_sweep * 4.0 * d * d * times_per_block;
}

// The expansion's cost grows with the spectral width, the decomposition's does not. A block of
// up to 64 terms is what chains of order-one couplings need, and the expansion keeps those
// (it holds less memory, and their tables stay as they were); past that it gives way once it
// is dearer or would hold more vectors than the block has rows.
inline bool expansion_pays(const SparseBlock& h, long terms) {
  if (terms <= times_per_block) return true;
  return terms <= 2L * h.dim + 64 && expansion_cost(h, terms) <= eigenvector_cost(h.dim);
}

inline void decompose_fully(Propagator& p, const SectorPart& part) {
  const int dim = part.hamiltonian.dim;
  std::vector<double> h(part.dense);
  int found = 0, info = 0;
  p.energies.assign(static_cast<std::size_t>(dim), 0.0);
  p.modes.assign(static_cast<std::size_t>(dim) * dim, 0.0);
  mysyevr('V', dim, h.data(), dim, 1, dim, p.energies.data(), p.modes.data(), dim, &found, &info);
  check_converged(info, "quenched Hamiltonian");
  p.weights.assign(static_cast<std::size_t>(dim), 0.0);
  mygemm<double>('T', 'N', dim, 1, dim, p.modes.data(), dim, part.component.data(), dim,
                 p.weights.data(), dim);
}

// The middle and half width of an interval a little wider than the spectrum of a quenched
// block; no width for a single level, whose phase is all that turns.
struct SpectralWindow {
  double centre = 0.0;
  double half_width = 0.0;
};

inline SpectralWindow spectral_window(const SectorPart& part) {
  const double lower = part.evals.front();
  const double scale = std::max(std::abs(lower), std::abs(part.upper));
  SpectralWindow w;
  if (part.upper - lower > level_tolerance(scale)) {
    const double lo = lower - 1e-9 * scale, hi = part.upper + 1e-9 * scale;
    w.centre = 0.5 * (lo + hi);
    w.half_width = 0.5 * (hi - lo);
  } else {
    w.centre = 0.5 * (lower + part.upper);
  }
  return w;
}

// The Chebyshev terms a whole block of times needs, or a bound past which they do not matter.
inline long block_terms(const SectorPart& part) {
  return chebyshev_terms(spectral_window(part).half_width * block_span,
                         2L * part.hamiltonian.dim + 64);
}

// The Hamiltonian after the quench: the lowest eigenvalues of every sector, and the block
// itself where the initial state has a component, for the evolution.
template <int L>
Decomposition quenched_decomposition(const parameters& parms,
                                     const std::vector<SymmetrySector<L>>& sectors,
                                     const Decomposition& initial) {
  Decomposition d;
  for (int s = 0; s < 4; ++s) {
    const int dim = sectors[s].dim();
    SectorPart& part = d.parts[s];
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    if (!initial.parts[s].component.empty()) {
      part.hamiltonian = sparse_of(h, dim);
      part.upper = gershgorin_upper(part.hamiltonian);
      part.component = initial.parts[s].component;
    }
    lowest_of_block(h, dim, part, false, "quenched Hamiltonian");
    if (!part.component.empty() && !expansion_pays(part.hamiltonian, block_terms(part)))
      part.dense = sector_matrix<L>(parms, sectors[s]);
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

inline Propagator make_propagator(int sector, const SectorPart& part) {
  Propagator p;
  p.sector = sector;
  p.h = &part.hamiltonian;
  const SpectralWindow w = spectral_window(part);
  p.centre = w.centre;
  p.half_width = w.half_width;
  p.re = part.component;
  p.im.assign(p.re.size(), 0.0);
  p.dense = !part.dense.empty();
  if (p.dense) decompose_fully(p, part);
  return p;
}

// v_{j+1} = 2 (H - c) / h v_j - v_{j-1}, on real and imaginary parts alike.
inline void chebyshev_vectors(Propagator& p, int terms) {
  const std::size_t d = static_cast<std::size_t>(p.h->dim);
  p.v.assign(d * 2 * terms, 0.0);
  std::copy(p.re.begin(), p.re.end(), p.v.begin());
  std::copy(p.im.begin(), p.im.end(), p.v.begin() + static_cast<std::ptrdiff_t>(d * terms));
  std::vector<double> hx(d);
  for (int part = 0; part < 2; ++part) {
    double* base = p.v.data() + part * d * terms;
    for (int j = 1; j < terms; ++j) {
      const double* cur = base + (j - 1) * d;
      double* next = base + j * d;
      multiply(*p.h, cur, hx.data());
      const double factor = j == 1 ? 1.0 : 2.0;
      for (std::size_t i = 0; i < d; ++i) {
        next[i] = factor * (hx[i] - p.centre * cur[i]) / p.half_width;
        if (j > 1) next[i] -= base[(j - 2) * d + i];
      }
    }
  }
}

// The amplitudes at times[first .. first + count) and, when there is one, at the next block's
// first time, which becomes the new starting state.
// psi(T) = V diag(exp(-i E T)) V^T psi(0) at times[first .. first + count), each from T = 0.
inline void evolve_block_dense(Propagator& p, const std::vector<double>& times, std::size_t first,
                               int count) {
  const int d = p.h->dim;
  const std::size_t dd = static_cast<std::size_t>(d);
  p.m = count;
  p.gamma.assign(dd * 2 * count, 0.0);
  for (int t = 0; t < count; ++t) {
    const double T = times[first + t];
    for (int k = 0; k < d; ++k) {
      const cplx phase = std::exp(cplx(0.0, -p.energies[k] * T));
      p.gamma[k + t * dd] = p.weights[k] * phase.real();
      p.gamma[k + (count + t) * dd] = p.weights[k] * phase.imag();
    }
  }
  p.y.assign(dd * 2 * count, 0.0);
  mygemm<double>('N', 'N', d, 2 * count, d, p.modes.data(), d, p.gamma.data(), d, p.y.data(), d);
}

inline void evolve_block(Propagator& p, const std::vector<double>& times, std::size_t first,
                         int count) {
  if (p.dense) return evolve_block_dense(p, times, first, count);
  const bool more = first + count < times.size();
  p.m = count + (more ? 1 : 0);
  const double t0 = times[first];
  const double span = times[first + p.m - 1] - t0;
  const long limit = 2L * p.h->dim + 64;
  const int terms = p.half_width > 0.0 ? static_cast<int>(chebyshev_terms(p.half_width * span, limit)) : 1;
  chebyshev_vectors(p, terms);

  const std::size_t ld = static_cast<std::size_t>(2 * terms);
  p.gamma.assign(ld * 2 * p.m, 0.0);
  std::vector<double> bessel;
  for (int t = 0; t < p.m; ++t) {
    const double s = times[first + t] - t0;
    bessel_j(p.half_width * s, terms, bessel);
    const cplx shift = std::exp(cplx(0.0, -p.centre * s));
    cplx power(1.0, 0.0);  // (-i)^j
    for (int j = 0; j < terms; ++j) {
      const cplx alpha = (j == 0 ? 1.0 : 2.0) * bessel[j] * power * shift;
      p.gamma[j + t * ld] = alpha.real();
      p.gamma[terms + j + t * ld] = -alpha.imag();
      p.gamma[j + (p.m + t) * ld] = alpha.imag();
      p.gamma[terms + j + (p.m + t) * ld] = alpha.real();
      power *= cplx(0.0, -1.0);
    }
  }
  const int d = p.h->dim;
  p.y.assign(static_cast<std::size_t>(d) * 2 * p.m, 0.0);
  mygemm<double>('N', 'N', d, 2 * p.m, 2 * terms, p.v.data(), d, p.gamma.data(), 2 * terms,
                 p.y.data(), d);
  if (more) {
    const double* next_re = p.y.data() + static_cast<std::size_t>(count) * d;
    const double* next_im = p.y.data() + static_cast<std::size_t>(p.m + count) * d;
    std::copy(next_re, next_re + d, p.re.begin());
    std::copy(next_im, next_im + d, p.im.begin());
  }
}

// The symmetries every active sector agrees on, with their common character value.
inline Character common_character(const std::vector<int>& active) {
  const std::array<Character, 4> chars = full_group_characters();
  Character chi{1, 0, 0, 0};
  for (int g = 1; g < 4; ++g) {
    bool same = true;
    for (int s : active) same = same && chars[s][g] == chars[active.front()][g];
    chi[g] = same ? chars[active.front()][g] : 0;
  }
  return chi;
}

// Times exactly as the straightforward sweep accumulates them.
inline std::vector<double> sweep_times() {
  std::vector<double> times;
  for (double T = 0.0; T < 100.0; T += 0.01) times.push_back(T);
  return times;
}

// The rows of a block go out in one write, so that the table holds whole lines only, as
// write_row keeps it, at a fraction of the cost of one flush per row.
inline void write_rows(std::ostream& out, const double* times, const double* values, int count) {
  std::ostringstream rows;
  rows.copyfmt(out);
  for (int t = 0; t < count; ++t) rows << times[t] << " " << values[t] << "\n";
  out << rows.str() << std::flush;
  if (!out) throw std::runtime_error(std::string("cannot write to ") + output_table);
  if (!std::cout) check_console();
}

template <int L, int n>
void sector_time(const std::vector<SymmetrySector<L>>& sectors, const Decomposition& initial,
                 const Decomposition& quenched, std::ostream& out, Progress* progress = nullptr) {
  typedef typename SectorPE<L, n>::Amplitudes Amplitudes;
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  std::cout << pattern << std::endl;

  std::vector<int> active;
  for (int s = 0; s < 4; ++s)
    if (!initial.parts[s].component.empty()) active.push_back(s);

  std::vector<const SymmetrySector<L>*> active_sectors;
  std::vector<Amplitudes> reference;
  std::vector<std::vector<double>> zeros;
  for (int s : active) {
    active_sectors.push_back(&sectors[s]);
    zeros.emplace_back(initial.parts[s].component.size(), 0.0);
    reference.push_back({initial.parts[s].component.data(), zeros.back().data(), 0});
  }
  SectorPE<L, n> pe(pattern, common_character(active), active_sectors, reference);

  std::vector<Propagator> props;
  for (int s : active) props.push_back(make_propagator(s, quenched.parts[s]));
  const std::vector<double> times = sweep_times();
  if (progress) progress->start_steps("sweep", times.size());
  const int block = times_per_block;
  std::vector<double> values(block);
  std::vector<Amplitudes> amplitudes(props.size());
  for (std::size_t first = 0; first < times.size(); first += block) {
    const int count = static_cast<int>(std::min<std::size_t>(block, times.size() - first));
    for (std::size_t k = 0; k < props.size(); ++k) {
      Propagator& p = props[k];
      evolve_block(p, times, first, count);
      const std::size_t d = static_cast<std::size_t>(p.h->dim);
      amplitudes[k] = {p.y.data(), p.y.data() + p.m * d, d};
    }
    pe.eval(amplitudes, count, values.data());
    write_rows(out, times.data() + first, values.data(), count);
    if (progress)
      for (int t = 0; t < count; ++t) progress->step();
  }
}

}  // namespace fast_detail

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  using namespace fast_detail;
  check_blas_address_space();
  SimpleBasis<L> basis;
  Progress progress = Progress::on_stderr();
  progress.stage("building symmetry sectors");
  std::vector<SymmetrySector<L>> sectors;
  for (const Character& c : full_group_characters()) sectors.emplace_back(c);

  progress.stage("diagonalising");
  const Decomposition initial = initial_ground_state<L>(p1, sectors);
  const Decomposition quenched = quenched_decomposition<L>(p2, sectors, initial);
  progress.clear();
  print_spectrum("Low-lying states of T=0-Hamiltonian: ", initial.lowest, initial.lowest.size());
  print_spectrum("Low-lying states of quenched Hamiltonian: ", quenched.lowest,
                 quenched.lowest.size());

  std::cout << "Energy of initial state in quenched Hamiltonian: " << std::endl;
  std::cout << quenched_energy(quenched) << std::endl;

  table_stream ofs;
  open_table(ofs);
  sector_time<L, n>(sectors, initial, quenched, ofs, &progress);
  progress.finish();
  close_table(ofs);
}

#endif
