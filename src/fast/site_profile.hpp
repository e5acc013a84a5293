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
// configurations per sector) instead of a pass over all 2^L configurations.
// Only the upper triangle is kept, each off-diagonal element standing for both. The elements
// take few distinct values (whole multiples of 1 / (2 sqrt(|a| |b|)), |a| the configurations a
// vector holds), so they are kept grouped by value: two positions per element, 8 bytes. At
// L = 20 the profile of a state in two sectors with a field (both operators on half the sites)
// holds about 8 million elements, 63 MiB; of a state in one sector, a third of that.

#include <cstddef>
#include <utility>
#include <vector>

#include "fast/magnetisation.hpp"
#include "fast/reduced_blocks.hpp"
#include "fast/sectors.hpp"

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

  // <psi|O|psi>, psi interleaved: re_a = psi[2a], im_a = psi[2a + 1].
  double expectation(const double* psi) const;
  std::size_t elements() const { return row_.size(); }

 private:
  std::vector<double> value_;            // per group
  std::vector<std::size_t> begin_{0};    // group g: elements begin_[g] .. begin_[g + 1] - 1
  std::vector<int> row_, col_;           // within a group ascending by row
};

class SiteProfile {
 public:
  SiteProfile() = default;
  // held: the state's length in each active sector, in order. keeps: the character of the
  // state on the symmetries it keeps at every time, 0 elsewhere.
  SiteProfile(int sites, const std::vector<int>& held, const Character& keeps);

  // Sites 0 .. computed_sites() - 1 are computed, the others their mirror images; <S^z> only
  // where computes_z().
  int computed_sites() const;
  bool computes_z() const { return keeps_[FLIP] == 0; }
  // Where sector `source`'s amplitudes begin in the joined state.
  const std::vector<int>& offsets() const { return offset_; }

  // The operators of the next computed site, in order of the sites; z is ignored unless
  // computes_z().
  void add_site(SymmetricTerms x, SymmetricTerms z);

  // At time t of `chain`: sz[i * stride], sx[i * stride] for every site i.
  void eval(const std::vector<Amplitudes>& chain, int t, double* sz, double* sx,
            std::size_t stride);

  // The elements held for all sites together.
  std::size_t elements() const;

 private:
  int sites_ = 0;
  Character keeps_{1, 0, 0, 0};
  std::vector<int> offset_;
  std::vector<SymmetricTerms> x_, z_;
  std::vector<double> psi_;
};

// Which single-site operator: sigma^x / 2 flips the site, sigma^z / 2 gives it its sign.
enum class SiteOperator { x, z };

// The upper triangle of `op` on `site` between the basis vectors the state is held on: chain
// sector s's vectors, or with chain_bases those it keeps, at offsets[s] on. A term for every
// configuration c_k of a held vector (amplitude alpha_k) and every active sector where the
// image c' of c_k has a held vector (amplitude amp(c') there): alpha_k amp(c') times c's value.
template <int L>
std::vector<MatrixElement> site_operator_upper(const std::vector<const SymmetrySector<L>*>& sectors,
                                               const std::vector<SubBasis>& chain_bases,
                                               const std::vector<int>& offsets, int site,
                                               SiteOperator op) {
  std::vector<MatrixElement> upper;
  RowTerms terms;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const int held = chain_bases.empty() ? sectors[s]->dim()
                                         : static_cast<int>(chain_bases[s].kept.size());
    for (int p = 0; p < held; ++p) {
      const SectorVector& v = sectors[s]->vector(chain_bases.empty() ? p : chain_bases[s].kept[p]);
      for (int k = 0; k < v.count; ++k) {
        const int c = v.config[k];
        const int image = op == SiteOperator::x ? c ^ (1 << site) : c;
        const double value = op == SiteOperator::x || ((c >> site) & 1) ? 0.5 : -0.5;
        for (std::size_t r = 0; r < sectors.size(); ++r) {
          int b = sectors[r]->slot(image);
          if (b >= 0 && !chain_bases.empty()) b = chain_bases[r].position[b];
          if (b >= 0) terms.add(offsets[r] + b, value * v.amp[k] * sectors[r]->amp(image));
        }
      }
      terms.flush(offsets[s] + p, upper);
    }
  }
  return upper;
}

// The profile of a state living in `sectors` (chain_bases: where it sits when held on part of
// each sector's basis, or none).
template <int L>
SiteProfile site_profile(const std::vector<const SymmetrySector<L>*>& sectors,
                         const std::vector<SubBasis>& chain_bases, const Character& keeps) {
  std::vector<int> held;
  for (std::size_t s = 0; s < sectors.size(); ++s)
    held.push_back(chain_bases.empty() ? sectors[s]->dim()
                                       : static_cast<int>(chain_bases[s].kept.size()));
  SiteProfile profile(L, held, keeps);
  const std::vector<int>& at = profile.offsets();
  for (int i = 0; i < profile.computed_sites(); ++i) {
    SymmetricTerms x(site_operator_upper<L>(sectors, chain_bases, at, i, SiteOperator::x));
    SymmetricTerms z;
    if (profile.computes_z())
      z = SymmetricTerms(site_operator_upper<L>(sectors, chain_bases, at, i, SiteOperator::z));
    profile.add_site(std::move(x), std::move(z));
  }
  return profile;
}

}  // namespace fast

#endif
