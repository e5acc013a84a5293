#include "fast/magnetisation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fast/sector_hamiltonian.hpp"
#include "parameters.hpp"

// Which |m| holds a state, and the m = 0 cut of a quenched block, checked against the chain's
// configurations counted here and against the whole block read densely.

namespace {

using namespace fast;

constexpr int L = 8;

// 2|m| of a configuration of N sites, by counting its set bits one by one.
template <int N = L>
int counted_twice_abs_m(int config) {
  int ups = 0;
  for (int i = 0; i < N; ++i) ups += (config >> i) & 1;
  return std::abs(2 * ups - N);
}

// A sector component that is `main` on the vectors of 2|m| = value and `stray` elsewhere.
template <int N = L>
std::vector<double> component(const SymmetrySector<N>& sector, int value, double main, double stray) {
  std::vector<double> c(static_cast<std::size_t>(sector.dim()));
  for (int a = 0; a < sector.dim(); ++a)
    c[a] = counted_twice_abs_m<N>(sector.vector(a).config[0]) == value ? main : stray;
  return c;
}

// settle_magnetisation on an m = 0 state with residue elsewhere, in sector 0 of N sites.
template <int N>
void expect_settled(const parameters& before, const parameters& after, int expected) {
  SCOPED_TRACE("L = " + std::to_string(N) + ", hx " + std::to_string(before.count("hx") ? before.at("hx") : -1) +
               " -> " + std::to_string(after.count("hx") ? after.at("hx") : -1));
  const std::vector<SymmetrySector<N>> sectors = all_sectors<N>();
  Decomposition d;
  d.parts[0].component = component<N>(sectors[0], 0, 0.01, 1e-10);
  const std::vector<double> given = d.parts[0].component;
  EXPECT_EQ(settle_magnetisation<N>(before, after, sectors, d), expected);
  if (expected < 0) {
    EXPECT_EQ(d.parts[0].component, given);
    return;
  }
  double norm2 = 0.0;
  for (std::size_t a = 0; a < given.size(); ++a) {
    norm2 += d.parts[0].component[a] * d.parts[0].component[a];
    if (counted_twice_abs_m<N>(sectors[0].vector(static_cast<int>(a)).config[0]) != 0) {
      EXPECT_EQ(d.parts[0].component[a], 0.0);
    }
  }
  EXPECT_NEAR(norm2, 1.0, 1e-12);  // a sum of some 800 squares
}

// Only past the default grid, and only when neither Hamiltonian has a field.
TEST(Magnetisation, IsSettledOnlyOnLongChainsWithoutAField) {
  const parameters none{{"Jxy", 1.0}, {"Jz", 0.5}}, zero{{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.0}},
      field{{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}};
  expect_settled<14>(zero, zero, 0);
  expect_settled<14>(none, zero, 0);
  expect_settled<14>(field, zero, -1);
  expect_settled<14>(zero, field, -1);
  expect_settled<12>(zero, zero, -1);
}

TEST(Magnetisation, EveryVectorOfASectorHasOneSize) {
  for (const SymmetrySector<L>& sector : all_sectors<L>()) {
    const std::vector<int> m = sector_magnetisations<L>(sector);
    for (int a = 0; a < sector.dim(); ++a)
      for (int k = 0; k < sector.vector(a).count; ++k)
        EXPECT_EQ(m[a], counted_twice_abs_m(sector.vector(a).config[k]));
  }
}

// Stray weights of the solver's size are projected away; a real mixture, or a state spread
// over two sectors in different |m|, is left alone.
TEST(Magnetisation, TheStateIsTakenToOneSizeOnlyWhenTheRestIsResidue) {
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  struct Case {
    std::string what;
    int value;
    double stray;      // amplitude on every vector of another |m|, sector 0
    int other_sector;  // -1, or a sector holding a part of 2|m| = L of amplitude 0.3
    int expected;
  };
  const std::vector<Case> cases = {
      {"clean m = 0", 0, 0.0, -1, 0},
      {"m = 0 with residue", 0, 1e-9, -1, 0},
      {"m = 0 with too much beside it", 0, 1e-4, -1, -1},
      {"ferromagnetic", L, 1e-10, -1, L},
      {"2|m| = 2", 2, 0.0, -1, 2},
      {"two sectors, two sizes", 0, 0.0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decomposition d;
    std::array<std::vector<int>, 4> m;
    d.parts[0].component = component(sectors[0], c.value, 1.0, c.stray);
    m[0] = sector_magnetisations<L>(sectors[0]);
    if (c.other_sector >= 0) {
      d.parts[c.other_sector].component = component(sectors[c.other_sector], L, 0.3, 0.0);
      m[c.other_sector] = sector_magnetisations<L>(sectors[c.other_sector]);
    }
    ASSERT_EQ(definite_magnetisation(d.parts, m), c.expected);
    if (c.expected < 0) continue;
    project_on_magnetisation(d.parts, m, c.expected);
    const std::vector<double> clean = component(sectors[0], c.value, 1.0, 0.0);
    double norm2 = 0.0;
    for (double x : clean) norm2 += x * x;
    for (std::size_t a = 0; a < clean.size(); ++a)
      EXPECT_NEAR(d.parts[0].component[a], clean[a] / std::sqrt(norm2), 1e-15) << "vector " << a;
  }
}

// The cut block is the dense block's m = 0 rows and columns, entry for entry; a field couples
// the sizes, and the cut refuses such a block.
TEST(Magnetisation, TheZeroMagnetisationBlockIsTheWholeBlocksCorner) {
  const parameters field_free{{"Jxy", 0.7}, {"Jz", -0.45}, {"hx", 0.0}};
  for (const SymmetrySector<L>& sector : all_sectors<L>()) {
    const SubBasis basis = sub_basis(sector_magnetisations<L>(sector), 0);
    const CsrBlock whole = sector_csr<L>(field_free, sector);
    const std::vector<double> dense = dense_of(whole);
    const std::vector<double> cut = dense_of(restrict_block(whole, basis));
    const std::size_t k = basis.kept.size();
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = 0; j < k; ++j)
        EXPECT_EQ(cut[i + j * k], dense[basis.kept[i] + basis.kept[j] * static_cast<std::size_t>(sector.dim())]);
    std::vector<double> positions(static_cast<std::size_t>(sector.dim()));
    for (int a = 0; a < sector.dim(); ++a) positions[a] = a;
    const std::vector<double> v = restrict_vector(positions, basis);
    for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(v[i], basis.kept[i]);
  }
  const parameters field{{"Jxy", 0.7}, {"Jz", -0.45}, {"hx", 0.2}};
  const SymmetrySector<L> sector(full_group_characters()[0]);
  EXPECT_THROW(restrict_block(sector_csr<L>(field, sector),
                              sub_basis(sector_magnetisations<L>(sector), 0)),
               std::logic_error);
  EXPECT_FALSE(conserves_magnetisation(field));
  EXPECT_TRUE(conserves_magnetisation(field_free));
  EXPECT_TRUE(conserves_magnetisation({{"Jxy", 1.0}}));
}

}  // namespace
