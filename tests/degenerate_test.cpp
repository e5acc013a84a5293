// Degenerate ground levels inside one symmetry sector. The initial state must then follow
// the rule P e_a / |P e_a| (P the projector onto that sector's ground level, e_a its first
// basis vector with a projection that is not negligible), whatever basis of the level the
// eigensolver returns: the state equals the rule computed here from a full-space Kronecker
// Hamiltonian, its LAPACK eigenvectors and explicit symmetry projectors. That the binary gives
// the same lines and table on every BLAS kernel is checked end to end (e2e/degenerate_kernels).

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <string>
#include <vector>

#include "fast/fast_quench.hpp"
#include "perform.hpp"
#include "support/oracle.hpp"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a,
                       const int* lda, double* w, double* work, const int* lwork, int* info);

namespace {

using fast::Character;
using fast::REFLECT;
using fast::SectorVector;
using fast::SymmetrySector;
using fast::apply_symmetry;
using fast::full_group_characters;

struct Start {
  double jxy, jz, hx;
};

parameters model(const Start& c) { return {{"Jxy", c.jxy}, {"Jz", c.jz}, {"hx", c.hx}}; }

// Row-major real symmetric matrix of the chain, with its eigenvalues ascending and the
// eigenvectors as columns of `vectors` (row-major dim x dim).
struct FullSpectrum {
  int dim = 0;
  std::vector<double> values, vectors;
};

FullSpectrum full_spectrum(int L, const Start& c) {
  const testing_support::Dense h = testing_support::xxz_chain(L, c.jxy, c.jz, c.hx);
  FullSpectrum s;
  s.dim = h.dim;
  std::vector<double> a(static_cast<std::size_t>(h.dim) * h.dim);
  for (int r = 0; r < h.dim; ++r)
    for (int col = 0; col < h.dim; ++col) a[r + static_cast<std::size_t>(col) * h.dim] = h(r, col).real();
  s.values.assign(static_cast<std::size_t>(h.dim), 0.0);
  int lwork = -1, info = 0;
  double query = 0.0;
  dsyev_("V", "U", &s.dim, a.data(), &s.dim, s.values.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("V", "U", &s.dim, a.data(), &s.dim, s.values.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  s.vectors.assign(a.size(), 0.0);
  for (int r = 0; r < h.dim; ++r)
    for (int col = 0; col < h.dim; ++col)
      s.vectors[static_cast<std::size_t>(r) * h.dim + col] = a[r + static_cast<std::size_t>(col) * h.dim];
  return s;
}

int reflected(int c, int L) {
  int r = 0;
  for (int i = 0; i < L; ++i)
    if (c >> i & 1) r |= 1 << (L - 1 - i);
  return r;
}

// (P_s v) for the sector with reflection parity r and flip parity f.
std::vector<double> project(const std::vector<double>& v, int L, int r, int f) {
  const int all = (1 << L) - 1;
  std::vector<double> out(v.size(), 0.0);
  for (int c = 0; c < static_cast<int>(v.size()); ++c)
    out[c] = 0.25 * (v[c] + r * v[reflected(c, L)] + f * v[c ^ all] + r * f * v[reflected(c, L) ^ all]);
  return out;
}

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

struct RuleState {
  int sector = -1;
  int multiplicity = 0;  // of the ground level inside that sector
  std::vector<double> state;
};

// The first sector in the order (R, F) = (+,+), (+,-), (-,+), (-,-) that holds part of the
// ground level, and the rule's state in it.
RuleState rule_from_full_space(int L, const Start& c) {
  const FullSpectrum s = full_spectrum(L, c);
  const double spread = s.values.back() - s.values.front();
  std::vector<int> ground;
  for (int k = 0; k < s.dim && s.values[k] <= s.values.front() + 1e-9 * spread; ++k) ground.push_back(k);
  const auto column = [&](int k) {
    std::vector<double> v(static_cast<std::size_t>(s.dim));
    for (int i = 0; i < s.dim; ++i) v[i] = s.vectors[static_cast<std::size_t>(i) * s.dim + k];
    return v;
  };
  const int parities[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  RuleState rule;
  for (int sector = 0; sector < 4 && rule.sector < 0; ++sector) {
    double overlap = 0.0;  // the trace of P_s P_ground: the level's multiplicity in the sector
    for (int k : ground) overlap += std::pow(norm(project(column(k), L, parities[sector][0], parities[sector][1])), 2);
    if (overlap < 0.5) continue;
    rule.sector = sector;
    rule.multiplicity = static_cast<int>(std::lround(overlap));
    for (int config = 0; config < s.dim; ++config) {
      std::vector<double> v(static_cast<std::size_t>(s.dim), 0.0);
      for (int k : ground) {
        const std::vector<double> g = column(k);
        for (int i = 0; i < s.dim; ++i) v[i] += g[config] * g[i];
      }
      v = project(v, L, parities[sector][0], parities[sector][1]);
      const double length = norm(v);
      if (length < 1e-6) continue;
      for (double& x : v) x /= length;
      rule.state = v;
      break;
    }
  }
  return rule;
}

template <int L>
void expect_rule_state(const Start& c, int multiplicity) {
  std::vector<SymmetrySector<L>> sectors;
  for (const Character& chi : full_group_characters()) sectors.emplace_back(chi);
  const fast::Decomposition initial = fast::initial_ground_state<L>(model(c), sectors);
  const RuleState rule = rule_from_full_space(L, c);
  ASSERT_GE(rule.sector, 0);
  EXPECT_EQ(rule.multiplicity, multiplicity);
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(initial.parts[s].component.empty(), s != rule.sector) << "sector " << s;
  const std::vector<double>& component = initial.parts[rule.sector].component;
  std::vector<double> chain(static_cast<std::size_t>(1) << L, 0.0);
  for (int a = 0; a < sectors[rule.sector].dim(); ++a) {
    const SectorVector& v = sectors[rule.sector].vector(a);
    for (int j = 0; j < v.count; ++j) chain[v.config[j]] += component[a] * v.amp[j];
  }
  // A simple level's vector is the solver's, fixed only up to its sign.
  double dot = 0.0;
  for (std::size_t i = 0; i < chain.size(); ++i) dot += chain[i] * rule.state[i];
  const double sign = multiplicity == 1 && dot < 0.0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < chain.size(); ++i)
    EXPECT_NEAR(chain[i], sign * rule.state[i], 1e-10) << "configuration " << i;
}

// The Heisenberg ferromagnet's multiplet of L + 1 states puts L / 2 + 1 into the first sector
// (beyond the five lowest eigenvalues that are asked for at L = 10); with the exchange's sign
// flipped on every other bond's transverse part the same multiplet splits two and three; a
// level two-fold in the first sector at L = 2.
TEST(DegenerateStart, StateIsTheRuleComputedFromTheFullSpace) {
  expect_rule_state<2>({-1.0, -1.0, 0.0}, 2);
  expect_rule_state<4>({1.0, -1.0, 0.0}, 2);
  expect_rule_state<6>({-1.0, -1.0, 0.0}, 4);
  expect_rule_state<8>({-1.0, -1.0, 0.0}, 5);
  expect_rule_state<10>({-1.0, -1.0, 0.0}, 6);
}

// A simple ground level keeps the solver's vector: the rule is not applied at all there.
TEST(DegenerateStart, SimpleLevelIsTheRuleToo) {
  expect_rule_state<6>({1.0, 0.5, 0.3}, 1);
  expect_rule_state<8>({-1.0, -0.3, 0.0}, 1);
}

}  // namespace
