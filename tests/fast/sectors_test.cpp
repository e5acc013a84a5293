#include "fast/sectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

// The symmetry sectors against an independent construction: the group acts here as plain
// permutations of configuration indices written bit by bit, and every sector vector is
// expanded into the whole space of 2^N amplitudes before it is checked.

namespace {

using namespace fast;

// g|s> for the configuration index s of N sites, site i being bit i.
int act(int g, int s, int sites) {
  int image = s;
  if (g == REFLECT || g == REFLECT_FLIP) {
    image = 0;
    for (int i = 0; i < sites; ++i)
      if ((s >> i) & 1) image |= 1 << (sites - 1 - i);
  }
  if (g == FLIP || g == REFLECT_FLIP) image ^= (1 << sites) - 1;
  return image;
}

// The dimension of the chi-isotypic part by the character formula,
// (1 / |H|) sum over g in H of chi(g) times the number of configurations g leaves fixed.
int projected_dimension(const Character& chi, int sites) {
  int order = 0, sum = 0;
  for (int g = 0; g < 4; ++g) {
    if (chi[g] == 0) continue;
    ++order;
    int fixed = 0;
    for (int s = 0; s < (1 << sites); ++s) fixed += act(g, s, sites) == s;
    sum += chi[g] * fixed;
  }
  return sum / order;
}

template <int N>
std::vector<std::vector<double>> dense_vectors(const SymmetrySector<N>& sector) {
  std::vector<std::vector<double>> out;
  for (int a = 0; a < sector.dim(); ++a) {
    std::vector<double> v(1u << N, 0.0);
    const SectorVector& sv = sector.vector(a);
    for (int k = 0; k < sv.count; ++k) v[sv.config[k]] += sv.amp[k];
    out.push_back(v);
  }
  return out;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Every subgroup of {1, R, F, RF}, as the block's route picks them.
const std::array<std::array<bool, 4>, 5> subgroups = {{
    {true, false, false, false},
    {true, true, false, false},
    {true, false, true, false},
    {true, false, false, true},
    {true, true, true, true},
}};

std::string describe(const Character& chi) {
  std::string s = "chi =";
  for (int c : chi) s += " " + std::to_string(c);
  return s;
}

template <class T>
class Sectors : public ::testing::Test {};
using Sizes = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                               std::integral_constant<int, 3>, std::integral_constant<int, 4>,
                               std::integral_constant<int, 5>, std::integral_constant<int, 8>>;
TYPED_TEST_SUITE(Sectors, Sizes);

// For each subgroup: the sector dimensions match the character formula and add up to 2^N,
// and the vectors of all its sectors together are orthonormal, so they are a basis.
TYPED_TEST(Sectors, EverySubgroupSplitsTheSpaceIntoOrthonormalSectors) {
  constexpr int N = TypeParam::value;
  for (const auto& members : subgroups) {
    std::vector<std::vector<double>> all;
    for (const Character& chi : subgroup_characters(members)) {
      const SymmetrySector<N> sector(chi);
      EXPECT_EQ(sector.dim(), projected_dimension(chi, N)) << describe(chi);
      for (const auto& v : dense_vectors(sector)) all.push_back(v);
    }
    ASSERT_EQ(all.size(), 1u << N);
    for (std::size_t a = 0; a < all.size(); ++a)
      for (std::size_t b = 0; b <= a; ++b)
        EXPECT_NEAR(dot(all[a], all[b]), a == b ? 1.0 : 0.0, 1e-14) << a << ", " << b;
  }
}

// Each vector is an eigenvector of every element of its subgroup, with the character's value.
TYPED_TEST(Sectors, VectorsTransformByTheirCharacter) {
  constexpr int N = TypeParam::value;
  for (const auto& members : subgroups)
    for (const Character& chi : subgroup_characters(members)) {
      const SymmetrySector<N> sector(chi);
      for (const auto& v : dense_vectors(sector))
        for (int g = 1; g < 4; ++g) {
          if (chi[g] == 0) continue;
          for (int s = 0; s < (1 << N); ++s)
            ASSERT_NEAR(v[act(g, s, N)], chi[g] * v[s], 1e-15) << describe(chi) << ", g = " << g;
        }
    }
}

// slot and amp locate each configuration in the one vector that holds it, or nowhere.
TYPED_TEST(Sectors, SlotAndAmplitudeAgreeWithTheVectors) {
  constexpr int N = TypeParam::value;
  for (const Character& chi : full_group_characters()) {
    const SymmetrySector<N> sector(chi);
    const auto vectors = dense_vectors(sector);
    for (int c = 0; c < (1 << N); ++c) {
      int holders = 0;
      for (std::size_t a = 0; a < vectors.size(); ++a)
        if (vectors[a][c] != 0.0) {
          ++holders;
          EXPECT_EQ(sector.slot(c), static_cast<int>(a)) << describe(chi) << ", c = " << c;
          EXPECT_EQ(sector.amp(c), vectors[a][c]) << describe(chi) << ", c = " << c;
        }
      EXPECT_LE(holders, 1) << describe(chi) << ", c = " << c;
      if (holders == 0) {
        EXPECT_EQ(sector.slot(c), -1) << describe(chi) << ", c = " << c;
      }
    }
  }
}

// The characters of a subgroup are all its homomorphisms to {+1, -1}, each once, found here by
// trying every sign on the members (the product of g and h is g XOR h in this numbering).
TEST(SubgroupCharacters, AreEveryHomomorphismOfTheSubgroupOnce) {
  for (const auto& members : subgroups) {
    std::vector<Character> expected;
    for (int signs = 0; signs < 8; ++signs) {
      Character chi{1, 0, 0, 0};
      for (int g = 1; g < 4; ++g) chi[g] = members[g] ? ((signs >> (g - 1)) & 1 ? -1 : 1) : 0;
      bool homomorphism = true;
      for (int g = 0; g < 4; ++g)
        for (int h = 0; h < 4; ++h)
          if (members[g] && members[h] && chi[g ^ h] != chi[g] * chi[h]) homomorphism = false;
      bool seen = false;
      for (const Character& e : expected) seen = seen || e == chi;
      if (homomorphism && !seen) expected.push_back(chi);
    }
    std::vector<Character> got = subgroup_characters(members);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << "subgroup " << members[1] << members[2] << members[3];
  }
}

// Two sites written out: |00> +- |11> and |01> +- |10>, each up to its sign; the sector odd
// under R and even under F is empty.
TEST(SectorsOfTwoSites, HoldTheKnownVectors) {
  const double r = 1.0 / std::sqrt(2.0);
  const std::array<Character, 4> chis = full_group_characters();
  const std::array<std::vector<std::vector<double>>, 4> expected = {{
      {{r, 0, 0, r}, {0, r, r, 0}},  // (R, F) = (+, +)
      {{r, 0, 0, -r}},               // (+, -)
      {},                            // (-, +)
      {{0, r, -r, 0}},               // (-, -)
  }};
  for (int k = 0; k < 4; ++k) {
    const auto got = dense_vectors(SymmetrySector<2>(chis[k]));
    ASSERT_EQ(got.size(), expected[k].size()) << describe(chis[k]);
    for (std::size_t a = 0; a < got.size(); ++a)
      EXPECT_NEAR(std::abs(dot(got[a], expected[k][a])), 1.0, 1e-15) << describe(chis[k]);
  }
}

}  // namespace
