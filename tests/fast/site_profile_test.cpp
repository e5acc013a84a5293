#include "fast/site_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fast/magnetisation.hpp"
#include "fast/sectors.hpp"

// The site profile against plain loops over configurations: random states held in the given
// sectors (or their m = 0 vectors) at a number of times that fills no whole group of lanes are
// expanded into their 2^L amplitudes, and <S^z_i> = sum_c |psi(c)|^2 (c_i - 1/2),
// <S^x_i> = Re sum_c conj(psi(c)) psi(c ^ 2^i) / 2 taken there, at every lane width.

namespace {

using namespace fast;
typedef std::complex<double> cplx;

struct ProfileCase {
  const char* name;
  std::vector<int> sectors;  // indices into all_sectors, in the chain's order
  bool zero_magnetisation;   // held on the m = 0 vectors alone
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

template <int L>
void expect_profile_matches_plain_loops(const ProfileCase& c, int lanes) {
  const std::vector<SymmetrySector<L>> all = all_sectors<L>();
  std::vector<const SymmetrySector<L>*> sectors;
  std::vector<SubBasis> bases;
  for (int s : c.sectors) {
    sectors.push_back(&all[s]);
    if (c.zero_magnetisation) bases.push_back(sub_basis(sector_magnetisations<L>(all[s]), 0));
  }
  const int times = 37;
  std::mt19937 random(static_cast<unsigned>(L * 100 + lanes));
  std::normal_distribution<double> normal;
  // Per sector the held amplitudes, time after time; and the same states over configurations.
  std::vector<std::vector<double>> re(sectors.size()), im(sectors.size());
  std::vector<std::vector<cplx>> psi(times, std::vector<cplx>(std::size_t(1) << L, 0.0));
  std::vector<Amplitudes> chain;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const int held = bases.empty() ? sectors[s]->dim() : static_cast<int>(bases[s].kept.size());
    for (int x = 0; x < held * times; ++x) {
      re[s].push_back(normal(random));
      im[s].push_back(normal(random));
    }
    for (int t = 0; t < times; ++t)
      for (int p = 0; p < held; ++p) {
        const SectorVector& v = sectors[s]->vector(bases.empty() ? p : bases[s].kept[p]);
        const cplx a(re[s][t * held + p], im[s][t * held + p]);
        for (int k = 0; k < v.count; ++k) psi[t][v.config[k]] += v.amp[k] * a;
      }
    chain.push_back({re[s].data(), im[s].data(), static_cast<std::size_t>(held)});
  }
  SiteProfile profile = site_profile(held_basis<L>(sectors, bases), common_character(c.sectors), lanes);
  ASSERT_EQ(profile.lanes(), lanes);
  std::vector<double> sz(L * times, -7.0), sx(L * times, -7.0);
  profile.eval(chain, times, sz.data(), sx.data());
  for (int t = 0; t < times; ++t) {
    double norm = 0.0;
    for (const cplx& a : psi[t]) norm += std::norm(a);
    for (int i = 0; i < L; ++i) {
      double z = 0.0, x = 0.0;
      for (std::size_t conf = 0; conf < psi[t].size(); ++conf) {
        z += std::norm(psi[t][conf]) * (((conf >> i) & 1) ? 0.5 : -0.5);
        x += 0.5 * (std::conj(psi[t][conf]) * psi[t][conf ^ (std::size_t(1) << i)]).real();
      }
      const std::string where = std::string(c.name) + " lanes " + std::to_string(lanes) +
                                " site " + std::to_string(i) + " time " + std::to_string(t);
      EXPECT_NEAR(sz[i * times + t], z, 1e-13 * norm) << where;
      EXPECT_NEAR(sx[i * times + t], x, 1e-13 * norm) << where;
    }
  }
}

class SiteProfileCases : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(SiteProfileCases, MatchesPlainLoopsOverConfigurationsAtEveryLaneWidth) {
  for (int lanes : {4, 8, 16}) {
    expect_profile_matches_plain_loops<6>(GetParam(), lanes);
    expect_profile_matches_plain_loops<8>(GetParam(), lanes);
  }
}

// The sectors in the order (R, F) = (+,+), (+,-), (-,+), (-,-).
INSTANTIATE_TEST_SUITE_P(
    Sectors, SiteProfileCases,
    ::testing::Values(
        // R and F kept: <S^z> = 0, half the sites mirrored.
        ProfileCase{"one_sector", {2}, false},
        // RF kept with +1 and with -1: S^z non-zero, mirrored with its sign turned.
        ProfileCase{"RF_plus", {0, 3}, false}, ProfileCase{"RF_minus", {2, 1}, false},
        // R kept: S^z mirrored as it is; S^z joins sectors of opposite F.
        ProfileCase{"R_plus", {1, 0}, false},
        // Nothing kept: every site and both operators between all four sectors.
        ProfileCase{"all_four", {3, 1, 0, 2}, false},
        // The m = 0 vectors alone: S^x leaves them, S^z joins the two sectors' ones.
        ProfileCase{"zero_magnetisation", {0, 3}, true}),
    [](const ::testing::TestParamInfo<ProfileCase>& p) { return std::string(p.param.name); });

}  // namespace
