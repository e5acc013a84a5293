#include "fast/sector_pe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run_output.hpp"

// The sector reduced matrices against the plain definition: states that keep the symmetries of
// their sectors, expanded into all 2^L amplitudes, traced over the traced sites by loops over
// configurations, and the trace norm of the difference by a Jacobi eigen-solve written here.

namespace {

using namespace fast;

typedef std::complex<double> cplx;

// Eigenvalues of a real symmetric matrix (row-major, n x n) by cyclic Jacobi rotations.
std::vector<double> jacobi_eigenvalues(std::vector<double> a, int n) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (a[p * n + q] == 0.0) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * a[p * n + q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> ev(n);
  for (int i = 0; i < n; ++i) ev[i] = a[i * n + i];
  return ev;
}

// The trace norm of a Hermitian matrix D through the real symmetric [[Re D, -Im D], [Im D, Re D]],
// whose spectrum is that of D twice over.
double trace_norm(const std::vector<cplx>& d, int n) {
  std::vector<double> big(4 * n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const cplx z = d[i * n + j];
      big[i * 2 * n + j] = z.real();
      big[i * 2 * n + n + j] = -z.imag();
      big[(n + i) * 2 * n + j] = z.imag();
      big[(n + i) * 2 * n + n + j] = z.real();
    }
  double sum = 0.0;
  for (double e : jacobi_eigenvalues(big, 2 * n)) sum += std::abs(e);
  return sum / 2.0;
}

// rho(l, r) = sum over traced configurations t of psi(l, t) conj(psi(r, t)), the block's sites
// being the clear bits of pattern.
template <int L>
std::vector<cplx> reduced_matrix(const std::vector<cplx>& psi, const std::bitset<L>& pattern, int n) {
  const int dim = 1 << n;
  std::vector<cplx> rho(dim * dim, 0.0);
  for (int a = 0; a < (1 << L); ++a)
    for (int b = 0; b < (1 << L); ++b) {
      bool same_traced = true;
      int l = 0, r = 0, k = 0;
      for (int i = 0; i < L; ++i) {
        if (pattern[i]) {
          same_traced = same_traced && ((a >> i) & 1) == ((b >> i) & 1);
        } else {
          l |= ((a >> i) & 1) << k;
          r |= ((b >> i) & 1) << k;
          ++k;
        }
      }
      if (same_traced) rho[l * dim + r] += psi[a] * std::conj(psi[b]);
    }
  return rho;
}

// The amplitudes of a chain state given by sector components, expanded into all 2^L.
template <int L>
std::vector<cplx> expand(const std::vector<const SymmetrySector<L>*>& sectors,
                         const std::vector<std::vector<cplx>>& components) {
  std::vector<cplx> psi(1 << L, 0.0);
  for (std::size_t s = 0; s < sectors.size(); ++s)
    for (int a = 0; a < sectors[s]->dim(); ++a) {
      const SectorVector& v = sectors[s]->vector(a);
      for (int j = 0; j < v.count; ++j) psi[v.config[j]] += components[s][a] * v.amp[j];
    }
  return psi;
}

// Random components in the given sectors, normalised over all of them; real when asked.
std::vector<std::vector<cplx>> random_components(const std::vector<int>& dims, bool real,
                                                 std::mt19937& gen) {
  std::normal_distribution<double> g;
  std::vector<std::vector<cplx>> c;
  double norm = 0.0;
  for (int d : dims) {
    c.emplace_back(d);
    for (cplx& z : c.back()) {
      z = cplx(g(gen), real ? 0.0 : g(gen));
      norm += std::norm(z);
    }
  }
  for (auto& v : c)
    for (cplx& z : v) z /= std::sqrt(norm);
  return c;
}

// The layout the route hands over, for states [1, count) and the reference (state 0, real).
struct Layout {
  std::vector<std::vector<double>> ref_re, ref_im, re, im;
  std::vector<Amplitudes> ref, chain;
};

Layout layout_of(const std::vector<std::vector<std::vector<cplx>>>& states) {
  Layout l;
  const std::size_t sectors = states[0].size();
  l.ref_re.resize(sectors), l.ref_im.resize(sectors), l.re.resize(sectors), l.im.resize(sectors);
  for (std::size_t s = 0; s < sectors; ++s) {
    for (const cplx& z : states[0][s]) l.ref_re[s].push_back(z.real()), l.ref_im[s].push_back(0.0);
    for (std::size_t t = 1; t < states.size(); ++t)
      for (const cplx& z : states[t][s]) l.re[s].push_back(z.real()), l.im[s].push_back(z.imag());
  }
  for (std::size_t s = 0; s < sectors; ++s) {
    l.ref.push_back({l.ref_re[s].data(), l.ref_im[s].data(), 0});
    l.chain.push_back({l.re[s].data(), l.im[s].data(), states[0][s].size()});
  }
  return l;
}

// 1/2 - |rho_ref - rho|_1 / 4 from the plain partial traces of the two whole states.
template <int L>
double plain_error_probability(const std::vector<const SymmetrySector<L>*>& sectors,
                               const std::vector<std::vector<cplx>>& reference,
                               const std::vector<std::vector<cplx>>& state,
                               const std::bitset<L>& pattern, int n) {
  const std::vector<cplx> rho_ref = reduced_matrix<L>(expand<L>(sectors, reference), pattern, n);
  std::vector<cplx> diff = reduced_matrix<L>(expand<L>(sectors, state), pattern, n);
  for (std::size_t k = 0; k < diff.size(); ++k) diff[k] = rho_ref[k] - diff[k];
  return std::min(0.5, std::max(0.0, 0.5 - 0.25 * trace_norm(diff, 1 << n)));
}

template <int L, int n>
void expect_plain_partial_trace(const std::vector<int>& active, unsigned seed) {
  SCOPED_TRACE("L = " + std::to_string(L) + ", n = " + std::to_string(n) + ", seed " +
               std::to_string(seed) + ", " + std::to_string(active.size()) + " sectors");
  const std::vector<SymmetrySector<L>> all = all_sectors<L>();
  std::vector<const SymmetrySector<L>*> sectors;
  std::vector<int> dims;
  for (int s : active) {
    sectors.push_back(&all[s]);
    dims.push_back(all[s].dim());
  }
  std::mt19937 gen(seed);
  const int count = 3;
  // The reference (real), then the states of the times.
  std::vector<std::vector<std::vector<cplx>>> states = {random_components(dims, true, gen)};
  for (int t = 0; t < count; ++t) states.push_back(random_components(dims, false, gen));
  states[2] = states[0];  // the same state: an error probability of 1/2
  const Layout amps = layout_of(states);

  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  ReducedBlocks blocks =
      sector_reduced_blocks<L, n>(pattern, common_character(active), sectors, amps.ref);
  std::vector<double> pe(count);
  blocks.eval(amps.chain, count, pe.data());

  for (int t = 0; t < count; ++t)
    EXPECT_NEAR(pe[t], plain_error_probability<L>(sectors, states[0], states[t + 1], pattern, n),
                1e-12)
        << "time " << t;
  EXPECT_NEAR(pe[1], 0.5, 1e-12);
}

// Centred and off-centre blocks, blocks larger and smaller than the traced part (the low-rank
// and the direct difference), and states that keep every symmetry, only the flip, only the
// reflection, or none.
TEST(SectorReducedMatrices, MatchThePlainPartialTrace) {
  const std::vector<std::vector<int>> sector_sets = {{0}, {3}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
  unsigned seed = 1;
  for (const std::vector<int>& active : sector_sets) {
    expect_plain_partial_trace<4, 2>(active, seed++);
    expect_plain_partial_trace<6, 3>(active, seed++);
    expect_plain_partial_trace<6, 1>(active, seed++);
    expect_plain_partial_trace<6, 5>(active, seed++);
    expect_plain_partial_trace<8, 4>(active, seed++);
    expect_plain_partial_trace<8, 7>(active, seed++);
  }
}

// Random states of m = 0 in the given chain sectors: their full-length components (zero on the
// other vectors) and the same on the m = 0 vectors alone.
template <int L>
struct ZeroMagnetisationStates {
  std::vector<SubBasis> bases;
  std::vector<std::vector<std::vector<cplx>>> full, held;  // [state][sector][position]
};

template <int L>
int plain_twice_abs_m(int config) {
  int ups = 0;
  for (int i = 0; i < L; ++i) ups += (config >> i) & 1;
  return std::abs(2 * ups - L);
}

template <int L>
ZeroMagnetisationStates<L> zero_magnetisation_states(const std::vector<const SymmetrySector<L>*>& sectors,
                                                     int count, std::mt19937& gen) {
  ZeroMagnetisationStates<L> z;
  std::vector<int> dims;
  for (const SymmetrySector<L>* s : sectors) {
    std::vector<int> m(static_cast<std::size_t>(s->dim()));
    for (int a = 0; a < s->dim(); ++a) m[a] = plain_twice_abs_m<L>(s->vector(a).config[0]);
    z.bases.push_back(sub_basis(m, 0));
    dims.push_back(s->dim());
  }
  for (int t = 0; t < count; ++t) {
    std::vector<std::vector<cplx>> c = random_components(dims, t == 0, gen);
    double norm = 0.0;
    for (std::size_t s = 0; s < c.size(); ++s)
      for (int a = 0; a < dims[s]; ++a) {
        if (z.bases[s].position[a] < 0) c[s][a] = 0.0;
        norm += std::norm(c[s][a]);
      }
    std::vector<std::vector<cplx>> held(c.size());
    for (std::size_t s = 0; s < c.size(); ++s) {
      for (cplx& x : c[s]) x /= std::sqrt(norm);
      for (int a : z.bases[s].kept) held[s].push_back(c[s][a]);
    }
    z.full.push_back(c);
    z.held.push_back(held);
  }
  return z;
}

template <int L, int n>
void expect_split_by_magnetisation(const std::vector<int>& active, unsigned seed) {
  SCOPED_TRACE("L = " + std::to_string(L) + ", n = " + std::to_string(n) + ", seed " +
               std::to_string(seed) + ", " + std::to_string(active.size()) + " sectors");
  const std::vector<SymmetrySector<L>> all = all_sectors<L>();
  std::vector<const SymmetrySector<L>*> sectors;
  for (int s : active) sectors.push_back(&all[s]);
  std::mt19937 gen(seed);
  const int count = 3;
  ZeroMagnetisationStates<L> z = zero_magnetisation_states<L>(sectors, count + 1, gen);
  z.full[2] = z.full[0];  // the reference again: an error probability of 1/2
  z.held[2] = z.held[0];
  const Layout full = layout_of(z.full), held = layout_of(z.held);

  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  const Character chi = common_character(active);
  ReducedBlocks undivided = sector_reduced_blocks<L, n>(pattern, chi, sectors, full.ref);
  ReducedBlocks split = zero_magnetisation_reduced_blocks<L, n>(pattern, chi, sectors, z.bases, held.ref);
  std::vector<double> pe_undivided(count), pe_split(count);
  undivided.eval(full.chain, count, pe_undivided.data());
  split.eval(held.chain, count, pe_split.data());

  for (int t = 0; t < count; ++t) {
    EXPECT_NEAR(pe_split[t], pe_undivided[t], 1e-12) << "time " << t;
    EXPECT_NEAR(pe_split[t],
                plain_error_probability<L>(sectors, z.full[0], z.full[t + 1], pattern, n), 1e-12)
        << "time " << t;
  }
  EXPECT_NEAR(pe_split[1], 0.5, 1e-12);
}

// The blocks per |m| of the block, on the m = 0 vectors alone, against the undivided sector
// blocks and the plain partial trace: centred and off-centre blocks, the ends, and states that
// keep every symmetry, the flip only, both flips combined with the reflection (a Neel pair), or
// none.
TEST(SectorReducedMatrices, SplitByMagnetisationForStatesOfZeroMagnetisation) {
  const std::vector<std::vector<int>> sector_sets = {{0}, {1}, {0, 2}, {0, 3}, {0, 1, 2, 3}};
  unsigned seed = 100;
  for (const std::vector<int>& active : sector_sets) {
    expect_split_by_magnetisation<4, 2>(active, seed++);
    expect_split_by_magnetisation<6, 3>(active, seed++);
    expect_split_by_magnetisation<8, 4>(active, seed++);
    expect_split_by_magnetisation<8, 3>(active, seed++);
    expect_split_by_magnetisation<8, 1>(active, seed++);
    expect_split_by_magnetisation<8, 7>(active, seed++);
    expect_split_by_magnetisation<10, 5>(active, seed++);
    expect_split_by_magnetisation<10, 6>(active, seed++);
  }
}

}  // namespace
