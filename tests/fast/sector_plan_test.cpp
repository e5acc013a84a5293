#include "fast/sector_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "fast/chebyshev.hpp"
#include "fast/sectors.hpp"

// The sector plan at every boundary, each on both sides: the figures are written out here, so
// that a threshold moved by accident shows, and the sizes they stand for are counted from the
// sectors themselves.

namespace {

using namespace fast;

template <int L>
int largest_of_chain() {
  int largest = 0;
  for (const SymmetrySector<L>& sector : all_sectors<L>()) largest = std::max(largest, sector.dim());
  return largest;
}

// The boundaries are the chains' own sizes: the largest sector of 12 sites (the default grid's
// end), and the largest dense block of 256 MiB, which the 14-site chain's sectors stay below.
TEST(SectorPlan, BoundariesAreTheChainsSizes) {
  EXPECT_EQ(largest_of_chain<12>(), 1056);
  EXPECT_EQ(largest_of_chain<12>(), shared_max_dim);
  EXPECT_EQ(largest_of_chain<14>(), largest_sector_dim(14));
  EXPECT_EQ(largest_of_chain<16>(), largest_sector_dim(16));
  EXPECT_EQ(default_limits.shared_max_dim, 1056);
  EXPECT_EQ(default_limits.eigenvector_max_dim, 5792);
  EXPECT_LE(5792.0 * 5792.0 * 8.0, 256.0 * 1024 * 1024);
  EXPECT_GT(5793.0 * 5793.0 * 8.0, 256.0 * 1024 * 1024);
  EXPECT_LE(largest_of_chain<14>(), default_limits.eigenvector_max_dim);
  EXPECT_GT(largest_of_chain<16>(), default_limits.eigenvector_max_dim);
}

// How a block of each size and role is held and solved, and how it evolves, on both sides of
// the dense-levels crossover (400), of the default build's largest block (1056) and of the
// eigenvector wall (5792).
TEST(SectorPlan, EachCrossoverOnBothSides) {
  const LevelRoute dense = LevelRoute::dense, alike = LevelRoute::krylov_where_printed_alike,
                   krylov = LevelRoute::krylov;
  const BlockRole prints = BlockRole::prints_levels, holds = BlockRole::may_hold_state,
                  evolves = BlockRole::evolves;
  const struct Case {
    int dim;
    BlockRole role;
    Storage storage;
    LevelRoute levels;
    VectorRoute vector;
    bool all_vectors;
    long term_limit;
    bool eigenvectors_allowed;
  } cases[] = {
      {1, prints, Storage::dense, dense, VectorRoute::none, true, 66, true},
      {400, prints, Storage::dense, dense, VectorRoute::none, true, 864, true},
      {401, prints, Storage::dense, alike, VectorRoute::none, true, 866, true},
      {400, holds, Storage::dense, dense, VectorRoute::dense, true, 864, true},
      {401, holds, Storage::dense, alike, VectorRoute::krylov, true, 866, true},
      {400, evolves, Storage::dense, dense, VectorRoute::none, true, 864, true},
      {401, evolves, Storage::dense, alike, VectorRoute::none, true, 866, true},
      {1056, prints, Storage::dense, alike, VectorRoute::none, true, 2176, true},
      {1056, holds, Storage::dense, alike, VectorRoute::krylov, true, 2176, true},
      {1056, evolves, Storage::dense, alike, VectorRoute::none, true, 2176, true},
      {1057, prints, Storage::compressed, krylov, VectorRoute::none, false, 1 << 24, true},
      {1057, holds, Storage::compressed, krylov, VectorRoute::krylov, false, 1 << 24, true},
      {1057, evolves, Storage::compressed, krylov, VectorRoute::none, false, 1 << 24, true},
      {5792, evolves, Storage::compressed, krylov, VectorRoute::none, false, 1 << 24, true},
      {5793, evolves, Storage::compressed, krylov, VectorRoute::none, false, 1 << 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dim " + std::to_string(c.dim) + ", role " + std::to_string(static_cast<int>(c.role)));
    BlockFacts facts{16, c.dim, c.role};
    facts.entries = 20u * static_cast<std::size_t>(c.dim);
    facts.norm_bound = 10.0;
    const SectorPlan p = plan_block(facts);
    EXPECT_EQ(p.storage, c.storage);
    EXPECT_EQ(p.levels, c.levels);
    EXPECT_EQ(p.vector, c.vector);
    EXPECT_EQ(p.evolves, c.role == evolves);
    EXPECT_EQ(p.evolution.all_vectors, c.all_vectors);
    EXPECT_EQ(p.evolution.chunk_terms, c.all_vectors ? 0 : 64);
    EXPECT_EQ(p.evolution.term_limit, c.term_limit);
    EXPECT_EQ(p.evolution.eigenvectors_allowed, c.eigenvectors_allowed);
  }
}

// What the default build runs (up to 12 sites) takes its routes in either build: held dense,
// every vector of a block of times at once, products unsliced; the chains past it take the
// other routes and the magnetisation split.
TEST(SectorPlan, TwelveSitesOnTheDefaultRoutesFourteenOnTheWideOnes) {
  for (const SymmetrySector<12>& sector : all_sectors<12>()) {
    const SectorPlan p = plan_block({12, sector.dim(), BlockRole::evolves});
    EXPECT_EQ(p.storage, Storage::dense);
    EXPECT_TRUE(p.evolution.all_vectors);
    EXPECT_FALSE(sliced_product(sector.dim()));
  }
  for (const SymmetrySector<14>& sector : all_sectors<14>()) {
    const SectorPlan p = plan_block({14, sector.dim(), BlockRole::may_hold_state});
    EXPECT_EQ(p.storage, Storage::compressed);
    EXPECT_EQ(p.vector, VectorRoute::krylov);
    EXPECT_FALSE(p.evolution.all_vectors);
    EXPECT_TRUE(p.evolution.eigenvectors_allowed);
    EXPECT_TRUE(sliced_product(sector.dim()));
  }
  EXPECT_FALSE(sliced_product(1056));
  EXPECT_TRUE(sliced_product(1057));
  EXPECT_FALSE(magnetisation_split(12));
  EXPECT_TRUE(magnetisation_split(14));
  EXPECT_FALSE(threaded_product((std::size_t(1) << 17) - 1));
  EXPECT_TRUE(threaded_product(std::size_t(1) << 17));
}

// The operations of a sweep by the expansion as the plan counts them: 157 blocks of 64 times,
// each term a pair of sparse products (4 entries) and its share of the product that combines
// the vectors at the 65 times of a block (8 dim 65).
double sweep_cost(int dim, std::size_t entries, long terms) {
  return 157.0 * static_cast<double>(terms) * (4.0 * static_cast<double>(entries) + 8.0 * dim * 65);
}

// The largest half width of a spectral window whose block of times takes at most `terms`.
double widest_for(long terms, long limit) {
  double lo = 0.0, hi = 1.0;
  while (chebyshev_terms(hi * block_span, limit) <= terms && hi < 1e12) hi *= 2.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (chebyshev_terms(mid * block_span, limit) <= terms ? lo : hi) = mid;
  }
  return lo;
}

// Up to 64 terms a block always takes the expansion; past that it goes through its
// eigenvectors once the weighted expansion (three times its operations) costs more than ten
// dim^3 and a product per block of times; past the wall never.
TEST(SectorPlan, ExpansionOrEigenvectorsOnBothSidesOfTheCostCrossover) {
  const auto eigenvectors_cost = [](double d) { return 10.0 * d * d * d + 157.0 * 4.0 * d * d * 64; };
  for (const int dim : {1056, 1057, 3000}) {
    SCOPED_TRACE("dim " + std::to_string(dim));
    const std::size_t entries = 20u * static_cast<std::size_t>(dim);
    const long limit = dim <= 1056 ? 2L * dim + 64 : 1L << 24;
    long crossover = 65;
    while (3.0 * sweep_cost(dim, entries, crossover) <= eigenvectors_cost(dim)) ++crossover;
    for (const long terms : {64L, crossover - 1, crossover}) {
      const ExpansionPlan p = plan_expansion(dim, entries, widest_for(terms, limit));
      ASSERT_EQ(p.terms, terms);
      EXPECT_EQ(p.through_eigenvectors, terms >= crossover && terms > 64) << terms << " terms";
      EXPECT_DOUBLE_EQ(p.operations, sweep_cost(dim, entries, terms));
    }
  }
  const ExpansionPlan past_wall = plan_expansion(5793, 20u * 5793, 1e5);
  EXPECT_FALSE(past_wall.through_eigenvectors);
  EXPECT_FALSE(past_wall.evolution.all_vectors);
  // Limits given by a caller move the boundaries with them.
  const RouteLimits small{4, 20};
  EXPECT_TRUE(plan_expansion(4, 16, 0.0, small).evolution.all_vectors);
  EXPECT_FALSE(plan_expansion(5, 25, 0.0, small).evolution.all_vectors);
  EXPECT_FALSE(plan_expansion(21, 100, 1e4, small).through_eigenvectors);
  EXPECT_TRUE(plan_expansion(20, 100, 1e4, small).through_eigenvectors);
}

// The budget edge: a 20-site sector (a few dozen entries a row) is refused exactly where the
// operations of its widest window pass 2e13, with the chain's length and the longest chain
// that takes any coupling in one line; blocks that may go through their eigenvectors pass at
// any width, and a window too wide to count its terms is refused too.
TEST(SectorPlan, TheBudgetEdge) {
  const int dim = static_cast<int>(largest_sector_dim(20));
  const std::size_t entries = 40u * static_cast<std::size_t>(dim);
  const auto plan = [&](int sites, int d, double bound) {
    BlockFacts facts{sites, d, BlockRole::evolves};
    facts.entries = 40u * static_cast<std::size_t>(d);
    facts.norm_bound = bound;
    return plan_block(facts);
  };
  long allowed = 1;
  while (sweep_cost(dim, entries, allowed + 1) <= 2e13) ++allowed;
  // The bound whose widest window (1 + 1e-8 of it) takes `allowed` terms, and just past it.
  const double edge = widest_for(allowed, 1L << 24) / (1.0 + 1e-8);
  EXPECT_NO_THROW(plan(20, dim, edge * (1.0 - 1e-9)));
  EXPECT_NO_THROW(plan(20, dim, 50.0));
  try {
    plan(20, dim, edge * (1.0 + 1e-6));
    ADD_FAILURE() << "not refused";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("couplings too strong for a chain of 20 sites"), 0u) << message;
    EXPECT_NE(message.find("chains of up to 14 sites take any coupling size"), std::string::npos)
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
  EXPECT_NO_THROW(plan(14, static_cast<int>(largest_sector_dim(14)), 1e9));
  EXPECT_FALSE(budget_applies(5792));
  EXPECT_TRUE(budget_applies(5793));
  EXPECT_NO_THROW(plan(20, 5792, 1e300));
  EXPECT_THROW(plan(20, 5793, 1e300), std::runtime_error);
  // Only a block that evolves is held to the budget, and as it evolves: a sector cut down to
  // m = 0 below the wall goes through its eigenvectors at any coupling size.
  EXPECT_NO_THROW(plan_block({20, dim, BlockRole::prints_levels}));
  BlockFacts cut{16, static_cast<int>(largest_sector_dim(16)), BlockRole::evolves};
  cut.evolved_dim = 3200;
  cut.entries = 40u * 3200;
  cut.norm_bound = 1e6;
  const SectorPlan p = plan_block(cut);
  EXPECT_TRUE(p.evolution.eigenvectors_allowed);
  EXPECT_FALSE(p.evolution.all_vectors);
  EXPECT_EQ(p.storage, Storage::compressed);  // the whole sector is solved
  cut.evolved_dim = 5793;
  cut.entries = 40u * 5793;
  EXPECT_THROW(plan_block(cut), std::runtime_error);
}

}  // namespace
