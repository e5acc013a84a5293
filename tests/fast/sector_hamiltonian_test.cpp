#include "fast/sector_hamiltonian.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fast/decomposition.hpp"
#include "support/oracle.hpp"
#include "support/symmetric_spectrum.hpp"
#include "tensor/tensor.hpp"

namespace {

using namespace fast;

typedef std::map<std::string, double> Couplings;

struct CouplingCase {
  const char* name;
  Couplings parms;
};

// Generic, without a field, without exchange, a ferromagnet, a lone field, and terms left out
// of the map altogether.
const std::vector<CouplingCase>& coupling_cases() {
  static const std::vector<CouplingCase> cases = {
      {"generic", {{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}}},
      {"no field", {{"Jxy", 0.8}, {"Jz", -0.7}, {"hx", 0.0}}},
      {"Ising in a field", {{"Jxy", 0.0}, {"Jz", 1.3}, {"hx", -0.45}}},
      {"ferromagnet", {{"Jxy", -1.0}, {"Jz", -1.0}, {"hx", 0.0}}},
      {"field only", {{"hx", 2.0}}},
      {"exchange only", {{"Jxy", 1.7}}},
  };
  return cases;
}

template <int L>
std::vector<SymmetrySector<L>> all_sectors() {
  std::vector<SymmetrySector<L>> sectors;
  for (const Character& chi : full_group_characters()) sectors.emplace_back(chi);
  return sectors;
}

// Entry (a, b), zero where the row holds no such column.
double entry(const fast::CsrBlock& h, int a, int b) {
  for (std::size_t k = h.start[a]; k < h.start[a + 1]; ++k)
    if (h.column[k] == b) return h.value[k];
  return 0.0;
}

// The compressed block must be the dense block of sector_matrix, bit for bit and entry by entry:
// the levels taken from it later must not move in the last printed digit.
template <int L>
void expect_same_as_dense_builder() {
  for (const CouplingCase& c : coupling_cases()) {
    for (const SymmetrySector<L>& sector : all_sectors<L>()) {
      SCOPED_TRACE(std::string(c.name) + ", L = " + std::to_string(L));
      const fast::CsrBlock h = fast::sector_csr<L>(c.parms, sector);
      const fast::CsrBlock old =
          fast::csr_of(fast::sector_matrix<L>(c.parms, sector), sector.dim());
      ASSERT_EQ(h.dim, old.dim);
      EXPECT_EQ(h.start, old.start);
      EXPECT_EQ(h.column, old.column);
      EXPECT_EQ(h.value, old.value);
    }
  }
}

TEST(SectorCsr, EqualsTheDenseSectorBlockBitForBit) {
  expect_same_as_dense_builder<2>();
  expect_same_as_dense_builder<4>();
  expect_same_as_dense_builder<6>();
  expect_same_as_dense_builder<8>();
  expect_same_as_dense_builder<10>();
}

// <v_a| H |v_b> with H from Kronecker products of spin matrices and v the sector's basis
// vectors written out in the full space.
template <int L>
void expect_projected_kronecker_chain(const Couplings& parms) {
  const auto get = [&](const char* k) { return parms.count(k) ? parms.at(k) : 0.0; };
  const testing_support::Dense full =
      testing_support::xxz_chain(L, get("Jxy"), get("Jz"), get("hx"));
  for (const SymmetrySector<L>& sector : all_sectors<L>()) {
    const fast::CsrBlock h = fast::sector_csr<L>(parms, sector);
    for (int a = 0; a < sector.dim(); ++a) {
      for (int b = 0; b < sector.dim(); ++b) {
        const SectorVector& va = sector.vector(a);
        const SectorVector& vb = sector.vector(b);
        double expected = 0.0;
        for (int i = 0; i < va.count; ++i)
          for (int j = 0; j < vb.count; ++j)
            expected += va.amp[i] * full(va.config[i], vb.config[j]).real() * vb.amp[j];
        ASSERT_NEAR(entry(h, a, b), expected, 1e-14 * (L + 1)) << "entry " << a << ", " << b;
      }
    }
  }
}

TEST(SectorCsr, IsTheKroneckerChainProjectedOnTheSector) {
  for (const CouplingCase& c : coupling_cases()) {
    SCOPED_TRACE(c.name);
    expect_projected_kronecker_chain<4>(c.parms);
    expect_projected_kronecker_chain<6>(c.parms);
    expect_projected_kronecker_chain<8>(c.parms);
  }
}

std::vector<double> plain_dense(const fast::CsrBlock& h) {
  std::vector<double> a(static_cast<std::size_t>(h.dim) * h.dim, 0.0);
  for (int r = 0; r < h.dim; ++r)
    for (int c = 0; c < h.dim; ++c) a[r + static_cast<std::size_t>(c) * h.dim] = entry(h, r, c);
  return a;
}

// The four sectors together hold the whole spectrum, each level as often as it occurs: a
// missing basis vector or a wrong amplitude would show here without trusting the sectors.
TEST(SectorCsr, SectorSpectraMakeUpTheFullSpectrum) {
  constexpr int L = 8;
  for (const CouplingCase& c : coupling_cases()) {
    SCOPED_TRACE(c.name);
    const auto get = [&](const char* k) { return c.parms.count(k) ? c.parms.at(k) : 0.0; };
    const testing_support::Dense full =
        testing_support::xxz_chain(L, get("Jxy"), get("Jz"), get("hx"));
    std::vector<double> real_full(full.a.size());
    for (std::size_t i = 0; i < full.a.size(); ++i) real_full[i] = full.a[i].real();
    const std::vector<double> expected = testing_support::symmetric_spectrum(real_full, full.dim);
    std::vector<double> union_of_sectors;
    for (const SymmetrySector<L>& sector : all_sectors<L>()) {
      const fast::CsrBlock h = fast::sector_csr<L>(c.parms, sector);
      const std::vector<double> w = testing_support::symmetric_spectrum(plain_dense(h), h.dim);
      union_of_sectors.insert(union_of_sectors.end(), w.begin(), w.end());
    }
    std::sort(union_of_sectors.begin(), union_of_sectors.end());
    ASSERT_EQ(union_of_sectors.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      EXPECT_NEAR(union_of_sectors[k], expected[k], 1e-12) << "level " << k;
  }
}

// Symmetric, ascending columns, no stored zeros, and a few dozen entries a row: the memory of
// a block grows with its dimension.
TEST(SectorCsr, IsSymmetricSortedAndSparse) {
  constexpr int L = 12;
  for (const CouplingCase& c : coupling_cases()) {
    SCOPED_TRACE(c.name);
    for (const SymmetrySector<L>& sector : all_sectors<L>()) {
      const fast::CsrBlock h = fast::sector_csr<L>(c.parms, sector);
      ASSERT_EQ(h.start.size(), static_cast<std::size_t>(h.dim) + 1);
      EXPECT_LE(h.value.size(), static_cast<std::size_t>(h.dim) * 4 * 2 * L);
      for (int a = 0; a < h.dim; ++a) {
        for (std::size_t k = h.start[a]; k < h.start[a + 1]; ++k) {
          if (k > h.start[a]) {
            ASSERT_LT(h.column[k - 1], h.column[k]);
          }
          ASSERT_NE(h.value[k], 0.0);
          ASSERT_EQ(entry(h, h.column[k], a), h.value[k]);
        }
      }
    }
  }
}

// The start-up scales the blocks it solves dense by the bound taken from their compressed
// rows: it must be the dense block's bound to the last bit, or the initial state could move.
TEST(SectorCsr, NormBoundIsTheDenseBlocksBitForBit) {
  for (const CouplingCase& c : coupling_cases()) {
    for (const SymmetrySector<8>& sector : all_sectors<8>()) {
      SCOPED_TRACE(c.name);
      const std::vector<double> dense = fast::sector_matrix<8>(c.parms, sector);
      double bound = 0.0;  // column after column, every entry, as the dense bound is taken
      for (int b = 0; b < sector.dim(); ++b) {
        double sum = 0.0;
        for (int a = 0; a < sector.dim(); ++a) sum += std::abs(dense[a + static_cast<std::size_t>(b) * sector.dim()]);
        bound = std::max(bound, sum);
      }
      EXPECT_EQ(fast::row_sum_bound(fast::sector_csr<8>(c.parms, sector)), bound);
      EXPECT_EQ(fast::row_sum_bound(dense, sector.dim()), bound);
    }
  }
}

}  // namespace
