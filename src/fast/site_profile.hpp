#ifndef QUENCH_FAST_SITE_PROFILE_HPP
#define QUENCH_FAST_SITE_PROFILE_HPP

// <S^z_i> and <S^x_i> of every site i from the chain state's sector amplitudes. Neither
// operator keeps the sectors (a site is not mapped to itself by the reflection, S^x flips a
// spin), so the state is taken back to its configurations first: each configuration's
// amplitude is a short sum over the sectors the state lives in, the same terms at every time.
// Then <S^z_i> = sum_c |psi(c)|^2 (c_i - 1/2) and <S^x_i> = Re sum_c conj(psi(c)) psi(c ^ 2^i)
// / 2, both O(L 2^L) per time.

#include <bitset>
#include <vector>

#include "fast/magnetisation.hpp"
#include "fast/reduced_blocks.hpp"
#include "fast/sectors.hpp"

namespace fast {

class SiteProfile {
 public:
  SiteProfile() = default;
  explicit SiteProfile(int sites);

  // The terms of configuration c (configurations in order, 0 .. 2^sites - 1): closes the
  // previous one.
  void add_term(int source, int slot, double coef);
  void end_configuration();

  // At time t of `chain`: sz[i * stride], sx[i * stride] for every site i.
  void eval(const std::vector<Amplitudes>& chain, int t, double* sz, double* sx,
            std::size_t stride);

 private:
  int sites_ = 0;
  std::vector<int> offset_{0};
  std::vector<int> source_, slot_;
  std::vector<double> coef_;
  std::vector<double> re_, im_;
};

// The profile of a state living in `sectors` (chain_bases: where it sits when held on part of
// each sector's basis, or none).
template <int L>
SiteProfile site_profile(const std::vector<const SymmetrySector<L>*>& sectors,
                         const std::vector<SubBasis>& chain_bases) {
  SiteProfile profile(L);
  for (int c = 0; c < (1 << L); ++c) {
    for (std::size_t s = 0; s < sectors.size(); ++s) {
      int a = sectors[s]->slot(c);
      if (a >= 0 && !chain_bases.empty()) a = chain_bases[s].position[a];
      if (a >= 0) profile.add_term(static_cast<int>(s), a, sectors[s]->amp(c));
    }
    profile.end_configuration();
  }
  return profile;
}

}  // namespace fast

#endif
