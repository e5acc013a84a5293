#ifndef QUENCH_FAST_QUENCH_HPP
#define QUENCH_FAST_QUENCH_HPP

// The fast quench. Both Hamiltonians commute with the reflection R of the chain and the global
// spin flip F, so each is diagonalised in the four sectors of {1, R, F, RF} with real
// solvers, from blocks built straight from the matrix elements. The initial state is expanded
// once per run; blocks of times are evolved with one matrix-matrix product per sector, and the
// reduced matrices are taken sector by sector (SectorPE). The console lines and the table are
// those of the straightforward route.

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <numeric>
#include <vector>

#include "BasisFactory.hpp"
#include "Hamiltonian.hpp"
#include "Sectors.hpp"
#include "SectorPE.hpp"
#include "perform.hpp"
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

// One sector's part of a decomposition and of the initial state.
struct SectorPart {
  std::vector<double> evals;      // ascending: all of them, or the lowest few
  std::vector<double> evecs;      // column-major dim x dim, when the state has a component here
  std::vector<double> component;  // the initial state in the sector basis; empty if zero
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

// The lowest eigenvalues of one sector, with the vector of the lowest.
template <int L>
void lowest_of_sector(const parameters& parms, const SymmetrySector<L>& sector, SectorPart& part,
                      bool want_vector) {
  const int dim = sector.dim();
  if (dim == 0) return;
  std::vector<double> h = sector_matrix<L>(parms, sector);
  const int count = std::min(5, dim);
  part.evals.assign(static_cast<std::size_t>(dim), 0.0);
  std::vector<double> z(want_vector ? static_cast<std::size_t>(dim) * count : 0);
  int found = 0, info = 0;
  mysyevr(want_vector ? 'V' : 'N', dim, h.data(), dim, 1, count, part.evals.data(),
          want_vector ? z.data() : nullptr, dim, &found, &info);
  check_converged(info, want_vector ? "initial Hamiltonian" : "quenched Hamiltonian");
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
  for (int s = 0; s < 4; ++s) lowest_of_sector<L>(parms, sectors[s], d.parts[s], true);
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

// The Hamiltonian after the quench: full decompositions where the initial state lives, the
// lowest eigenvalues elsewhere.
template <int L>
Decomposition quenched_decomposition(const parameters& parms,
                                     const std::vector<SymmetrySector<L>>& sectors,
                                     const Decomposition& initial) {
  Decomposition d;
  for (int s = 0; s < 4; ++s) {
    const int dim = sectors[s].dim();
    SectorPart& part = d.parts[s];
    if (initial.parts[s].component.empty()) {
      lowest_of_sector<L>(parms, sectors[s], part, false);
      continue;
    }
    part.evecs = sector_matrix<L>(parms, sectors[s]);
    part.evals.assign(static_cast<std::size_t>(dim), 0.0);
    int info = 0;
    mysyevd('V', dim, part.evecs.data(), dim, part.evals.data(), &info);
    check_converged(info, "quenched Hamiltonian");
    // The amplitudes of the initial state on the eigenvectors: U^T c.
    part.component.assign(static_cast<std::size_t>(dim), 0.0);
    mygemv<double>(dim, dim, part.evecs.data(), dim, initial.parts[s].component.data(),
                   part.component.data(), 'T');
  }
  d.lowest = lowest_five(d.parts);
  return d;
}

// The eigenvectors that carry the state: the smallest amplitudes whose weights add up to less
// than 1e-26 are dropped, which moves the evolved state by less than 1e-13 in norm.
struct Propagator {
  int sector = 0;
  int dim = 0;
  int kept = 0;
  std::vector<double> vectors;  // column-major dim x kept
  std::vector<double> energies;
  std::vector<double> amplitudes;
  double centre = 0.0;      // middle and half width of the kept energies
  double half_width = 0.0;
  std::vector<double> x, w, y;  // work arrays and the evolved amplitudes of one block of times
};

inline Propagator make_propagator(int sector, const SectorPart& part) {
  Propagator p;
  p.sector = sector;
  p.dim = static_cast<int>(part.evals.size());
  std::vector<int> order(static_cast<std::size_t>(p.dim));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return std::abs(part.component[a]) < std::abs(part.component[b]);
  });
  double dropped = 0.0;
  std::vector<bool> keep(static_cast<std::size_t>(p.dim), true);
  for (int k : order) {
    const double w = part.component[k] * part.component[k];
    if (dropped + w >= 1e-26) break;
    dropped += w;
    keep[k] = false;
  }
  for (int k = 0; k < p.dim; ++k) {
    if (!keep[k]) continue;
    p.vectors.insert(p.vectors.end(), part.evecs.begin() + static_cast<std::ptrdiff_t>(k) * p.dim,
                     part.evecs.begin() + static_cast<std::ptrdiff_t>(k + 1) * p.dim);
    p.energies.push_back(part.evals[k]);
    p.amplitudes.push_back(part.component[k]);
  }
  p.kept = static_cast<int>(p.energies.size());
  if (p.kept > 0) {
    const auto range = std::minmax_element(p.energies.begin(), p.energies.end());
    p.centre = 0.5 * (*range.first + *range.second);
    p.half_width = 0.5 * (*range.second - *range.first);
  }
  return p;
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

// Sector amplitudes at the times [first, first + count), into y (dim x 2 count, column-major):
// real parts in columns 0 .. count - 1, imaginary parts in columns count .. 2 count - 1.
// Directly: y = U X with X holding a_k exp(-i E_k T), the phases advancing within the block by
// the step's factor from an exact start.
inline void evolve_block_direct(Propagator& p, const std::vector<double>& times,
                                std::size_t first, int count, double step) {
  p.x.assign(static_cast<std::size_t>(p.kept) * 2 * count, 0.0);
  for (int k = 0; k < p.kept; ++k) {
    cplx z = p.amplitudes[k] * std::exp(cplx(0.0, -p.energies[k] * times[first]));
    const cplx advance = std::exp(cplx(0.0, -p.energies[k] * step));
    for (int t = 0; t < count; ++t) {
      p.x[k + static_cast<std::size_t>(t) * p.kept] = z.real();
      p.x[k + static_cast<std::size_t>(count + t) * p.kept] = z.imag();
      z *= advance;
    }
  }
  mygemm<double>('N', 'N', p.dim, 2 * count, p.kept, p.vectors.data(), p.dim, p.x.data(), p.kept,
                 p.y.data(), p.dim);
}

// Through the Jacobi-Anger expansion in the block's own time s = T - T_first:
// exp(-i E s) = exp(-i c s) sum_j (2 - [j = 0]) (-i)^j J_j(h s) T_j((E - c) / h), so that
// y(s) = sum_j alpha_j(s) W_j with W_j = U (b T_j(E)), b = a exp(-i E T_first): two products
// whose inner sizes are the number of terms instead of the number of times.
inline void evolve_block_chebyshev(Propagator& p, const std::vector<double>& times,
                                   std::size_t first, int count, int terms) {
  const std::size_t kept = static_cast<std::size_t>(p.kept);
  p.x.assign(kept * 2 * terms, 0.0);
  for (std::size_t k = 0; k < kept; ++k) {
    const cplx b = p.amplitudes[k] * std::exp(cplx(0.0, -p.energies[k] * times[first]));
    const double e = (p.energies[k] - p.centre) / p.half_width;
    double t_prev = 1.0, t_cur = e;
    for (int j = 0; j < terms; ++j) {
      const double tj = j == 0 ? 1.0 : t_cur;
      p.x[k + j * kept] = b.real() * tj;
      p.x[k + (terms + j) * kept] = b.imag() * tj;
      if (j > 0) {
        const double t_next = 2.0 * e * t_cur - t_prev;
        t_prev = t_cur;
        t_cur = t_next;
      }
    }
  }
  p.w.assign(static_cast<std::size_t>(p.dim) * 2 * terms, 0.0);
  mygemm<double>('N', 'N', p.dim, 2 * terms, p.kept, p.vectors.data(), p.dim, p.x.data(), p.kept,
                 p.w.data(), p.dim);

  std::vector<double> gamma(static_cast<std::size_t>(2 * terms) * 2 * count, 0.0), bessel;
  const std::size_t ld = static_cast<std::size_t>(2 * terms);
  for (int t = 0; t < count; ++t) {
    const double s = times[first + t] - times[first];
    bessel_j(p.half_width * s, terms, bessel);
    const cplx shift = std::exp(cplx(0.0, -p.centre * s));
    cplx power(1.0, 0.0);  // (-i)^j
    for (int j = 0; j < terms; ++j) {
      const cplx alpha = (j == 0 ? 1.0 : 2.0) * bessel[j] * power * shift;
      gamma[j + t * ld] = alpha.real();
      gamma[terms + j + t * ld] = -alpha.imag();
      gamma[j + (count + t) * ld] = alpha.imag();
      gamma[terms + j + (count + t) * ld] = alpha.real();
      power *= cplx(0.0, -1.0);
    }
  }
  mygemm<double>('N', 'N', p.dim, 2 * count, 2 * terms, p.w.data(), p.dim, gamma.data(),
                 2 * terms, p.y.data(), p.dim);
}

// Takes whichever of the two costs fewer multiplications.
inline void evolve_block(Propagator& p, const std::vector<double>& times, std::size_t first,
                         int count, double step) {
  p.y.assign(static_cast<std::size_t>(p.dim) * 2 * count, 0.0);
  if (p.kept == 0) return;
  const double span = times[first + count - 1] - times[first];
  const int terms = p.half_width > 0.0 ? chebyshev_terms(p.half_width * span) : 1;
  const double direct = double(p.kept) * count;
  const double chebyshev = double(terms) * (p.kept + 2.0 * count);
  if (p.half_width > 0.0 && chebyshev < direct)
    evolve_block_chebyshev(p, times, first, count, terms);
  else
    evolve_block_direct(p, times, first, count, step);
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

// Adds one sector's part, amplitudes re + i im in the sector basis (im may be null), to the
// state over all configurations.
template <int L>
void add_sector(const SymmetrySector<L>& sector, const double* re, const double* im,
                std::vector<cplx>& psi) {
  for (int c = 0; c < pow2<L>(); ++c) {
    const int a = sector.slot(c);
    if (a >= 0) psi[c] += sector.amp(c) * cplx(re[a], im ? im[a] : 0.0);
  }
}

// Times exactly as the straightforward sweep accumulates them.
inline std::vector<double> sweep_times() {
  std::vector<double> times;
  for (double T = 0.0; T < 100.0; T += 0.01) times.push_back(T);
  return times;
}

template <int L, int n>
void sector_time(const std::vector<SymmetrySector<L>>& sectors, const Decomposition& initial,
                 const Decomposition& quenched, std::ostream& out, Progress* progress = nullptr) {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  std::cout << pattern << std::endl;

  std::vector<int> active;
  for (int s = 0; s < 4; ++s)
    if (!initial.parts[s].component.empty()) active.push_back(s);

  std::vector<cplx> psi(pow2<L>(), cplx(0.0, 0.0));
  for (int s : active) add_sector<L>(sectors[s], initial.parts[s].component.data(), nullptr, psi);
  SectorPE<L, n> pe(pattern, common_character(active), psi);

  std::vector<Propagator> props;
  for (int s : active) props.push_back(make_propagator(s, quenched.parts[s]));
  const std::vector<double> times = sweep_times();
  if (progress) progress->start_steps("sweep", times.size());
  const int block = 256;
  for (std::size_t first = 0; first < times.size(); first += block) {
    const int count = static_cast<int>(std::min<std::size_t>(block, times.size() - first));
    for (Propagator& p : props) evolve_block(p, times, first, count, 0.01);
    for (int t = 0; t < count; ++t) {
      psi.assign(pow2<L>(), cplx(0.0, 0.0));
      for (const Propagator& p : props) {
        const double* y = p.y.data();
        add_sector<L>(sectors[p.sector], y + static_cast<std::size_t>(t) * p.dim,
                      y + static_cast<std::size_t>(count + t) * p.dim, psi);
      }
      write_row(out, times[first + t], pe.eval(psi.data()));
      if (progress) progress->step();
    }
  }
}

}  // namespace fast_detail

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  using namespace fast_detail;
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
  double energy = 0.0;
  for (const SectorPart& p : quenched.parts)
    for (std::size_t k = 0; k < p.component.size(); ++k)
      energy += p.component[k] * p.component[k] * p.evals[k];
  std::cout << energy << std::endl;

  std::ofstream ofs;
  open_table(ofs);
  sector_time<L, n>(sectors, initial, quenched, ofs, &progress);
  progress.finish();
  close_table(ofs);
}

#endif
