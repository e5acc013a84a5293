#ifndef QUENCH_FAST_SITE_PROFILE_HPP
#define QUENCH_FAST_SITE_PROFILE_HPP

// <S^z_i> and <S^x_i> of every site i, computed inside the sectors the state lives in. Neither
// operator keeps the sectors (the reflection maps site i to L - 1 - i, S^x flips a spin, F turns
// S^z into -S^z), but both are real and symmetric, and the state at every time is a vector psi
// over the basis vectors it is held on, the active sectors' joined one after the other. So each
// operator O is taken once, at construction, as its matrix w between those basis vectors, and
// <O> = sum_{a,b} w_ab (re_a re_b + im_a im_b) at each time. w is sparse: basis vector a holds
// the images of one configuration c under {1, R, F, RF}, so S^x_i takes it into the vectors of
// the orbits of c ^ 2^i and c ^ 2^(L-1-i) alone, and S^z_i into those of its own orbit. Per
// site and time that is about one product per held basis vector (a quarter of the 2^L
// configurations per sector) instead of a pass over all 2^L configurations; and the times of a
// block are taken side by side, so that each element is read once for several times and the
// products run in vector registers.
// Only the upper triangle is kept, each off-diagonal element standing for both. The elements
// take few distinct values (whole multiples of 1 / (2 sqrt(|a| |b|)), |a| the configurations a
// vector holds), so they are kept grouped by value: two positions per element, 8 bytes. Beside
// them the state of 16, 8 or 4 times is copied side by side, 16 bytes per held vector and time
// (as many times as keep the copy within 16 MiB, at least 4). At L = 20 a state in one sector
// (S^x on half the sites) holds 2.6 million elements, 20 MiB, and a 16 MiB copy; the Neel or the all-down configuration in
// its two sectors, with a field (S^x and S^z on half the sites), 6.6 million, 50 MiB, and a
// 32 MiB copy; their m = 0 part without a field 0.25 million. While it is built, the places of
// every configuration take 16 bytes per configuration and active sector more. A state spread
// over all four sectors with no symmetry kept would hold 2.5 elements per held vector and site,
// 400 MiB at L = 20; no start of a run lies there (a ground state lies in one sector, a
// diagonal start is one of those two configurations).

#include <cstddef>
#include <vector>

#include "fast/magnetisation.hpp"
#include "fast/reduced_blocks.hpp"
#include "fast/sectors.hpp"
#include "pow2.hpp"

namespace fast {

// An element of an operator's matrix between positions of the joined state.
struct MatrixElement {
  int row = 0;
  int col = 0;
  double value = 0.0;
};

// The terms of one row of an operator's matrix as they are found, a term per configuration of
// the row's vector and sector it reaches: the same column may come several times.
class RowTerms {
 public:
  void add(int col, double value);
  // Appends the row's merged elements on and above the diagonal to `upper`, those above it
  // doubled; a merged sum that cancelled is left out. Clears the terms.
  void flush(int row, std::vector<MatrixElement>& upper);

 private:
  std::vector<MatrixElement> terms_;
};

// A real symmetric operator on the joined state from the upper triangle of its matrix.
class SymmetricTerms {
 public:
  SymmetricTerms() = default;
  // upper: flush's elements, off-diagonal ones doubled.
  explicit SymmetricTerms(const std::vector<MatrixElement>& upper);

  // <psi_t|O|psi_t> into out[t] for the `lanes` states psi_t held side by side: the real parts
  // of position a at psi[2 a lanes + t], the imaginary parts `lanes` further on. lanes: 4, 8
  // or 16.
  template <int lanes>
  void expectations(const double* psi, double* out) const;
  std::size_t elements() const { return row_.size(); }

 private:
  std::vector<double> value_;            // per group
  std::vector<std::size_t> begin_{0};    // group g: elements begin_[g] .. begin_[g + 1] - 1
  std::vector<int> row_, col_;           // within a group ascending by row
};

class SiteProfile {
 public:
  SiteProfile() = default;
  // offsets: where each active sector's amplitudes begin in the joined state of `length`
  // amplitudes. keeps: the character of the state on the symmetries it keeps at every time, 0
  // elsewhere. lanes: 4, 8 or 16 times side by side, or 0 for as many as the state's size
  // allows (lanes()).
  SiteProfile(int sites, std::vector<int> offsets, std::size_t length, const Character& keeps,
              int lanes = 0);

  // Sites 0 .. computed_sites() - 1 are computed, the others their mirror images; <S^z> only
  // where computes_z().
  int computed_sites() const;
  bool computes_z() const { return keeps_[FLIP] == 0; }

  // The operators of the next computed site, in order of the sites; z is ignored unless
  // computes_z().
  void add_site(SymmetricTerms x, SymmetricTerms z);

  // The times taken side by side: as many as keep their copy of the state within
  // side_by_side_bytes, from 16 down to 4.
  int lanes() const { return lanes_; }

  // At the first `count` times of `chain`: sz[i * count + t], sx[i * count + t] for every site
  // i and time t.
  void eval(const std::vector<Amplitudes>& chain, int count, double* sz, double* sx);

  // The elements held for all sites together.
  std::size_t elements() const;

 private:
  // The amplitudes of times first .. first + used - 1 into psi_, side by side.
  template <int lanes>
  void join(const std::vector<Amplitudes>& chain, int first, int used);
  template <int lanes>
  void eval_lanes(const std::vector<Amplitudes>& chain, int count, double* sz, double* sx);

  int sites_ = 0;
  Character keeps_{1, 0, 0, 0};
  std::vector<int> offset_;
  int lanes_ = 4;
  std::vector<SymmetricTerms> x_, z_;
  std::vector<double> psi_;
};

// The basis the state is held on, as the profile's construction needs it: the held vectors in
// the order of the joined state, and where every configuration sits in each active sector.
struct HeldBasis {
  struct Place {
    int position = -1;  // in the joined state; -1 where the sector holds no vector of it
    double amp = 0.0;   // its amplitude in that vector
  };
  int sites = 0;
  int sectors = 0;
  std::vector<int> offsets;          // where each sector's vectors begin in the joined state
  std::vector<SectorVector> rows;    // the held vectors, joined
  std::vector<Place> place;          // configuration c, sector r: place[c * sectors + r]
};

// Which single-site operator: sigma^x / 2 flips the site, sigma^z / 2 gives it its sign.
enum class SiteOperator { x, z };

// The upper triangle of `op` on `site` between the held vectors: a term for every
// configuration c_k of a row's vector (amplitude alpha_k) and every active sector holding the
// image c' of c_k (amplitude amp(c') there), alpha_k amp(c') times c_k's value.
std::vector<MatrixElement> site_operator_upper(const HeldBasis& basis, int site, SiteOperator op);

// The profile of the state held on `basis`; keeps and lanes as for SiteProfile.
SiteProfile site_profile(const HeldBasis& basis, const Character& keeps, int lanes = 0);

// The basis of a state living in `sectors` (chain_bases: where it sits when held on part of
// each sector's basis, or none).
template <int L>
HeldBasis held_basis(const std::vector<const SymmetrySector<L>*>& sectors,
                     const std::vector<SubBasis>& chain_bases) {
  HeldBasis b;
  b.sites = L;
  b.sectors = static_cast<int>(sectors.size());
  b.place.resize(static_cast<std::size_t>(pow2<L>()) * sectors.size());
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const int offset = static_cast<int>(b.rows.size());
    b.offsets.push_back(offset);
    const int held = chain_bases.empty() ? sectors[s]->dim()
                                         : static_cast<int>(chain_bases[s].kept.size());
    for (int p = 0; p < held; ++p) {
      const SectorVector& v = sectors[s]->vector(chain_bases.empty() ? p : chain_bases[s].kept[p]);
      b.rows.push_back(v);
      for (int k = 0; k < v.count; ++k)
        b.place[static_cast<std::size_t>(v.config[k]) * sectors.size() + s] = {offset + p, v.amp[k]};
    }
  }
  return b;
}

// The profile of a state living in `sectors` (chain_bases as for held_basis).
template <int L>
SiteProfile site_profile(const std::vector<const SymmetrySector<L>*>& sectors,
                         const std::vector<SubBasis>& chain_bases, const Character& keeps) {
  return site_profile(held_basis<L>(sectors, chain_bases), keeps);
}

}  // namespace fast

#endif
