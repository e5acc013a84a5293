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
  // keeps: the character of the state on the symmetries it keeps at every time, 0 elsewhere.
  SiteProfile(int sites, int sources, const Character& keeps);

  // Configuration `config` has amplitude coef times the amplitude at `slot` of chain sector
  // `source` (0 where it is not set).
  void set(int config, int source, int slot, double coef);

  // At time t of `chain`: sz[i * stride], sx[i * stride] for every site i.
  void eval(const std::vector<Amplitudes>& chain, int t, double* sz, double* sx,
            std::size_t stride);

 private:
  int sites_ = 0;
  Character keeps_{1, 0, 0, 0};
  std::vector<std::vector<int>> slot_;      // per source, per configuration
  std::vector<std::vector<double>> coef_;
  std::vector<double> re_, im_, weight_;
};

// The profile of a state living in `sectors` (chain_bases: where it sits when held on part of
// each sector's basis, or none).
template <int L>
SiteProfile site_profile(const std::vector<const SymmetrySector<L>*>& sectors,
                         const std::vector<SubBasis>& chain_bases, const Character& keeps) {
  SiteProfile profile(L, static_cast<int>(sectors.size()), keeps);
  for (int c = 0; c < (1 << L); ++c)
    for (std::size_t s = 0; s < sectors.size(); ++s) {
      int a = sectors[s]->slot(c);
      if (a >= 0 && !chain_bases.empty()) a = chain_bases[s].position[a];
      if (a >= 0) profile.set(c, static_cast<int>(s), a, sectors[s]->amp(c));
    }
  return profile;
}

}  // namespace fast

#endif
