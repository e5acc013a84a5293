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

// The lowest eigenvalues of one sector's dense block h (destroyed), with the vector of the
// lowest when asked for.
inline void lowest_of_block(std::vector<double>& h, int dim, SectorPart& part, bool want_vector,
                            const char* what) {
  if (dim == 0) return;
  const int count = std::min(5, dim);
  part.evals.assign(static_cast<std::size_t>(dim), 0.0);
  std::vector<double> z(want_vector ? static_cast<std::size_t>(dim) * count : 0);
  int found = 0, info = 0;
  mysyevr(want_vector ? 'V' : 'N', dim, h.data(), dim, 1, count, part.evals.data(),
          want_vector ? z.data() : nullptr, dim, &found, &info);
  check_converged(info, what);
  part.evals.resize(static_cast<std::size_t>(found));
  if (want_vector) part.component.assign(z.begin(), z.begin() + dim);
}

// The Hamiltonian before the quench and its ground state. A diagonal Hamiltonian (no exchange,
// no field) starts from the configuration of lowest position among those of lowest energy, as
// a dense diagonalisation of the full matrix does; otherwise the ground state of the sector
// with the lowest eigenvalue, the first sector in order when the level spans several.
template <int L>
Decomposition initial_ground_state(const parameters& parms,
                                   const std::vector<SymmetrySector<L>>& sectors) {
  Decomposition d;
  if (!has_offdiagonal_terms(parms)) {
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
  for (int s = 0; s < 4; ++s) {
    std::vector<double> h = sector_matrix<L>(parms, sectors[s]);
    lowest_of_block(h, sectors[s].dim(), d.parts[s], true, "initial Hamiltonian");
  }
  d.lowest = lowest_five(d.parts);
  const double e0 = d.lowest.front();
  const double tolerance = 1e-13 * std::max(1.0, std::abs(e0));
  bool chosen = false;
  for (SectorPart& p : d.parts) {
    const bool ground_here = !p.evals.empty() && p.evals.front() <= e0 + tolerance;
    if (chosen || !ground_here) p.component.clear();
    chosen = chosen || ground_here;
  }
  return d;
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
// |J_j(x)| <= (x / 2)^j / j!, and past j = x the tail is at most twice its first term.
inline int chebyshev_terms(double x) {
  int p = 1;
  double log_term = 0.0;  // log of (x / 2)^p / p!
  if (x <= 0.0) return 1;
  for (;; ++p) {
    log_term += std::log(x / 2.0) - std::log(static_cast<double>(p));
    if (p > x && log_term + std::log(4.0) < std::log(1e-15)) return p + 1;
  }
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
};

inline Propagator make_propagator(int sector, const SectorPart& part) {
  Propagator p;
  p.sector = sector;
  p.h = &part.hamiltonian;
  const double lower = part.evals.front();
  const double scale = std::max({1.0, std::abs(lower), std::abs(part.upper)});
  if (part.upper - lower > 1e-13 * scale) {
    const double lo = lower - 1e-9 * scale, hi = part.upper + 1e-9 * scale;
    p.centre = 0.5 * (lo + hi);
    p.half_width = 0.5 * (hi - lo);
  } else {
    p.centre = 0.5 * (lower + part.upper);  // one level: only its phase turns
  }
  p.re = part.component;
  p.im.assign(p.re.size(), 0.0);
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
inline void evolve_block(Propagator& p, const std::vector<double>& times, std::size_t first,
                         int count) {
  const bool more = first + count < times.size();
  p.m = count + (more ? 1 : 0);
  const double t0 = times[first];
  const double span = times[first + p.m - 1] - t0;
  const int terms = p.half_width > 0.0 ? chebyshev_terms(p.half_width * span) : 1;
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
  const int block = 64;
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

  std::ofstream ofs;
  open_table(ofs);
  sector_time<L, n>(sectors, initial, quenched, ofs, &progress);
  progress.finish();
  close_table(ofs);
}

#endif
