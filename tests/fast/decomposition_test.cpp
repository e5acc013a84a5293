// The decomposition's solves of one block: from the sparse block by the Krylov route (the
// sectors of chains longer than 12 sites) they must give what the dense solves give on the
// same blocks, degenerate levels with all their copies and the degenerate-level rule's state
// included; printed-only levels come from the Krylov route only where they print alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fast/decomposition.hpp"

namespace {

using namespace fast;

struct SectorCase {
  const char* name;
  parameters parms;
};

// A generic chain, a field-free one (magnetisation kept, many near levels), and the Heisenberg
// ferromagnet, whose ground level holds L/2 + 1 states of the first sector.
const std::vector<SectorCase>& sector_cases() {
  static const std::vector<SectorCase> cases = {
      {"generic", {{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}}},
      {"no field", {{"Jxy", 0.8}, {"Jz", -0.7}, {"hx", 0.0}}},
      {"ferromagnet", {{"Jxy", -1.0}, {"Jz", -1.0}, {"hx", 0.0}}},
  };
  return cases;
}

// Lowest five values and the ground vector (up to sign) against the dense solve of the same
// block, by the Krylov route.
TEST(SparseSectorSolves, LevelsAndGroundVectorAsTheDenseSolve) {
  for (const SectorCase& c : sector_cases()) {
    for (const SymmetrySector<12>& sector : all_sectors<12>()) {
      SCOPED_TRACE(std::string(c.name) + ", sector of dimension " + std::to_string(sector.dim()));
      const int dim = sector.dim();
      SectorPart dense, sparse;
      std::vector<double> h = sector_matrix<12>(c.parms, sector);
      lowest_of_block(h, dim, dense, true, "test block");
      lowest_of_block(sector_csr<12>(c.parms, sector), sparse, true);
      ASSERT_EQ(sparse.evals.size(), dense.evals.size());
      for (std::size_t k = 0; k < dense.evals.size(); ++k)
        EXPECT_NEAR(sparse.evals[k], dense.evals[k], 1e-10);
      if (ground_multiplicity(dense.evals, 1e-9) > 1) continue;  // any vector of the level
      double overlap = 0.0;
      for (int a = 0; a < dim; ++a) overlap += sparse.component[a] * dense.component[a];
      EXPECT_NEAR(std::abs(overlap), 1.0, 1e-10);
    }
  }
}

// The rule's state P e_a / |P e_a| does not depend on the basis of the level the solver found,
// so the sparse eigenspace must give the dense one's state, and find every copy of the level.
TEST(SparseSectorSolves, DegenerateRuleStateAsTheDenseSolve) {
  const parameters ferromagnet = {{"Jxy", -1.0}, {"Jz", -1.0}, {"hx", 0.0}};
  for (const SymmetrySector<12>& sector : all_sectors<12>()) {
    SCOPED_TRACE("sector of dimension " + std::to_string(sector.dim()));
    const int dim = sector.dim();
    const std::vector<double> h = sector_matrix<12>(ferromagnet, sector);
    const double tolerance = level_tolerance(row_sum_bound(h, dim));
    int k_dense = 0, k_sparse = 0;
    const std::vector<double> z_dense = ground_eigenspace(h, dim, tolerance, k_dense);
    const std::vector<double> z_sparse =
        ground_eigenspace(sector_csr<12>(ferromagnet, sector), tolerance, k_sparse);
    ASSERT_EQ(k_sparse, k_dense);
    const std::vector<double> dense = rule_state(z_dense, dim, k_dense);
    const std::vector<double> sparse = rule_state(z_sparse, dim, k_sparse);
    for (int a = 0; a < dim; ++a) EXPECT_NEAR(sparse[a], dense[a], 1e-9) << "entry " << a;
  }
}

}  // namespace

namespace {

// A diagonal block of 600 states (past the dense solve's range), its lowest five values given
// and every other one above them: its levels are known without any solver.
fast::CsrBlock diagonal_block(const std::vector<double>& lowest) {
  const int dim = 600;
  fast::CsrRowBuilder rows(dim);
  for (int i = 0; i < dim; ++i) {
    rows.add(i, i < static_cast<int>(lowest.size()) ? lowest[i] : 2.0 + 0.001 * i);
    rows.finish_row();
  }
  return rows.take();
}

// Blocks that only print their levels take them from the Krylov route, except where a value
// could print otherwise than the dense solve's: next to zero, or at a rounding boundary of the
// six printed digits (after the factor the values are printed with).
TEST(PrintedLevelsByKrylov, TakenWhereTheyPrintAsTheDenseSolveWouldOnly) {
  struct Case {
    const char* name;
    std::vector<double> lowest;
    double printed_as;
    bool taken;
  };
  const Case cases[] = {
      {"clear of every boundary", {-1.3, -1.2, -0.7, -0.4, 0.3}, 1.0, true},
      {"a level at a tie of the sixth digit", {-1.234565, -1.2, -0.7, -0.4, 0.3}, 1.0, false},
      {"a tie only once printed four times as large", {-0.30864125, -0.3, -0.2, -0.1, 0.2}, 4.0, false},
      {"the same level printed as it is", {-0.30864125, -0.3, -0.2, -0.1, 0.2}, 1.0, true},
      {"a level of rounding size", {-1.3, -1.2, -0.7, -0.4, 3e-14}, 1.0, false},
  };
  for (const Case& c : cases) {
    fast::SectorPart part;
    part.evals = {42.0};
    const bool taken = fast::printed_levels_by_krylov(diagonal_block(c.lowest), c.printed_as, part);
    EXPECT_EQ(taken, c.taken) << c.name;
    if (!taken) {
      EXPECT_EQ(part.evals, std::vector<double>{42.0}) << c.name << ": the part is left alone";
      continue;
    }
    ASSERT_EQ(part.evals.size(), 5u) << c.name;
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(part.evals[k], c.lowest[k], 1e-12) << c.name;
  }
}

// A block that may hold the state takes its vector from the same Krylov runs as its levels:
// the open chain of 600 sites with hopping -1, whose levels are -2 cos(pi k / 601) and whose
// ground state is sin(pi j / 601) up to its norm and sign. Where the levels are not taken, the
// vector is left alone too.
TEST(PrintedLevelsByKrylov, GivesTheGroundVectorWithTheLevels) {
  const int dim = 600;
  fast::CsrRowBuilder rows(dim);
  for (int i = 0; i < dim; ++i) {
    if (i > 0) rows.add(i - 1, -1.0);
    if (i + 1 < dim) rows.add(i + 1, -1.0);
    rows.finish_row();
  }
  const fast::CsrBlock h = rows.take();
  const double pi = std::acos(-1.0);
  fast::SectorPart part;
  ASSERT_TRUE(fast::printed_levels_by_krylov(h, 1.0, part, true));
  ASSERT_EQ(part.evals.size(), 5u);
  for (int k = 0; k < 5; ++k)
    EXPECT_NEAR(part.evals[k], -2.0 * std::cos(pi * (k + 1) / (dim + 1)), 1e-11) << "level " << k;
  ASSERT_EQ(part.component.size(), static_cast<std::size_t>(dim));
  double norm2 = 0.0, overlap = 0.0;
  for (int j = 0; j < dim; ++j) {
    const double exact = std::sin(pi * (j + 1) / (dim + 1));
    norm2 += exact * exact;
    overlap += exact * part.component[j];
  }
  // The Ritz vector's error is its residual (1e-12 of the norm) over the gap to the next level
  // (8e-5).
  const double sign = overlap < 0.0 ? -1.0 : 1.0;
  for (int j = 0; j < dim; ++j)
    EXPECT_NEAR(sign * part.component[j], std::sin(pi * (j + 1) / (dim + 1)) / std::sqrt(norm2),
                1e-7)
        << "entry " << j;

  fast::SectorPart untouched;
  untouched.component = {7.0};
  EXPECT_FALSE(fast::printed_levels_by_krylov(diagonal_block({-1.234565, -1.2, -0.7, -0.4, 0.3}),
                                              1.0, untouched, true));
  EXPECT_EQ(untouched.component, std::vector<double>{7.0});
}

}  // namespace
