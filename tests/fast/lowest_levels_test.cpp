#include "fast/lowest_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fast/sector_hamiltonian.hpp"
#include "fast/sector_plan.hpp"
#include "fast/threads.hpp"
#include "tensor/tensor.hpp"

namespace {

using namespace fast;

typedef std::map<std::string, double> Couplings;

const Couplings generic{{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}};
const Couplings no_field{{"Jxy", 0.8}, {"Jz", -0.7}, {"hx", 0.0}};
const Couplings ferromagnet{{"Jxy", -1.0}, {"Jz", -1.0}, {"hx", 0.0}};

// The sector index picks a row of the character table; the case names below pair 0 with (+,+), 1
// with (+,-), 2 with (-,+) and 3 with (-,-).
template <int L>
fast::CsrBlock block(const Couplings& parms, int sector) {
  return fast::sector_csr<L>(parms, SymmetrySector<L>(full_group_characters()[sector]));
}

// Every eigenvalue of the block, from a dense LAPACK solve written out here.
std::vector<double> dense_spectrum(const fast::CsrBlock& h) {
  const int dim = h.dim;
  std::vector<double> a(static_cast<std::size_t>(dim) * dim, 0.0), w(static_cast<std::size_t>(dim));
  // Entries the sparse block does not store stay at the zero they were filled with; the dense
  // array is column-major, as LAPACK expects.
  for (int r = 0; r < dim; ++r)
    for (std::size_t k = h.start[r]; k < h.start[r + 1]; ++k)
      a[r + static_cast<std::size_t>(h.column[k]) * dim] = h.value[k];
  int found = 0, info = 0;
  // Values only, for indices 1 to dim, so the eigenvector array may be null. They come back in
  // ascending order, which lets callers compare level k with entry k directly.
  mysyevr('N', dim, a.data(), dim, 1, dim, w.data(), nullptr, dim, &found, &info);
  EXPECT_EQ(info, 0);
  return w;
}

// Takes the block by value, so the caller's copy keeps its values. A factor of zero leaves the
// stored pattern in place with zeros in it.
fast::CsrBlock scaled(fast::CsrBlock h, double factor) {
  for (double& v : h.value) v *= factor;
  return h;
}

// The largest absolute row sum bounds every eigenvalue in size, so it serves as the unit for the
// tolerances.
double norm_bound(const fast::CsrBlock& h) { return fast::row_sum_bound(h); }

// Each of the ground vectors is a unit eigenvector of values[0], orthogonal to the others.
void expect_ground_vectors(const fast::CsrBlock& h, const fast::Levels& levels) {
  const int dim = h.dim;
  // The vectors lie one after another, dim entries each. A failed assertion here leaves only this
  // function, before the loops could read past the end.
  ASSERT_EQ(levels.ground.size(), static_cast<std::size_t>(dim) * levels.ground_count);
  const double scale = norm_bound(h);
  std::vector<double> hv(static_cast<std::size_t>(dim));
  for (int k = 0; k < levels.ground_count; ++k) {
    const double* v = levels.ground.data() + static_cast<std::size_t>(k) * dim;
    fast::multiply(h, v, hv.data());
    double residual = 0.0;
    // The squares stay within double range even for blocks scaled by 1e100 or 1e-100: an entry
    // near 1e100 squares to 1e200, and a rounding error near 1e-116 to 1e-232.
    for (int i = 0; i < dim; ++i) residual += std::pow(hv[i] - levels.values[0] * v[i], 2);
    EXPECT_LE(std::sqrt(residual), 1e-9 * scale) << "vector " << k;
    // Running j up to k meets each pair once and includes the vector with itself, which checks its
    // unit length.
    for (int j = 0; j <= k; ++j) {
      const double* u = levels.ground.data() + static_cast<std::size_t>(j) * dim;
      double overlap = 0.0;
      for (int i = 0; i < dim; ++i) overlap += u[i] * v[i];
      EXPECT_NEAR(overlap, j == k ? 1.0 : 0.0, 1e-9) << "vectors " << j << ", " << k;
    }
  }
}

void expect_lowest_of_spectrum(const fast::CsrBlock& h, const fast::Levels& levels, int count) {
  const std::vector<double> all = dense_spectrum(h);
  // A block with fewer states than count gives all its levels and no more.
  ASSERT_EQ(levels.values.size(), static_cast<std::size_t>(std::min(count, h.dim)));
  for (std::size_t k = 0; k < levels.values.size(); ++k)
    EXPECT_NEAR(levels.values[k], all[k], 1e-11 * norm_bound(h)) << "level " << k;
}

struct BlockCase {
  const char* name;
  fast::CsrBlock h;
};

std::vector<BlockCase> blocks_up_to_twelve_sites() {
  return {{"L = 8, generic, (+,+)", block<8>(generic, 0)},
          {"L = 10, generic, (-,-)", block<10>(generic, 3)},
          {"L = 10, no field, (+,-)", block<10>(no_field, 1)},
          {"L = 12, generic, (+,+)", block<12>(generic, 0)},
          {"L = 12, no field, (-,+)", block<12>(no_field, 2)}};
}

TEST(LowestLevels, KrylovAgreesWithDenseLapack) {
  for (const BlockCase& c : blocks_up_to_twelve_sites()) {
    SCOPED_TRACE(c.name);
    const fast::Levels levels = fast::lowest_levels_krylov(c.h, 5, true);
    expect_lowest_of_spectrum(c.h, levels, 5);
    // The number of matrix products tells the routes apart: the dense one reports 0.
    EXPECT_GT(levels.products, 0);
    EXPECT_GE(levels.ground_count, 1);
    expect_ground_vectors(c.h, levels);
    const fast::Levels dense = fast::lowest_levels_dense(c.h, 5, true);
    expect_lowest_of_spectrum(c.h, dense, 5);
    expect_ground_vectors(c.h, dense);
  }
}

// The ferromagnet's ground level is the multiplet of total spin L/2 at -(L - 1)/4: its L + 1
// states are symmetric under reflection, and of the pairs M, -M with M = 0 each flip sector
// takes one, so (+,+) holds L/2 + 1 copies and (+,-) L/2. One Krylov space sees one copy.
TEST(LowestLevels, KeepsEveryCopyOfADegenerateLevel) {
  struct Case {
    const char* name;
    fast::CsrBlock h;
    int copies;
    double level;
  };
  const std::vector<Case> cases = {{"L = 10, (+,+)", block<10>(ferromagnet, 0), 6, -9.0 / 4},
                                   {"L = 10, (+,-)", block<10>(ferromagnet, 1), 5, -9.0 / 4},
                                   {"L = 12, (+,+)", block<12>(ferromagnet, 0), 7, -11.0 / 4},
                                   {"L = 14, (+,-)", block<14>(ferromagnet, 1), 7, -13.0 / 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts cut through a multiplet, match it or pass it. With 6 copies, 3 and 5 return only
    // copies of the ground level, while 9 must also find values[6] clearly above it; with 5
    // copies, 5 takes the multiplet exactly.
    for (int count : {3, 5, 9}) {
      const fast::Levels levels = fast::lowest_levels_krylov(c.h, count, true);
      ASSERT_EQ(levels.values.size(), static_cast<std::size_t>(count));
      for (int k = 0; k < std::min(count, c.copies); ++k)
        EXPECT_NEAR(levels.values[k], c.level, 1e-12) << "copy " << k << " of " << count;
      if (count > c.copies) {
        EXPECT_GT(levels.values[c.copies], c.level + 1e-3);
      }
      // Copies beyond the requested count are not reported, so the ground count is capped by it.
      EXPECT_EQ(levels.ground_count, std::min(count, c.copies));
      expect_ground_vectors(c.h, levels);
      // The full diagonalisation grows as the cube of the dimension; the 14-site sector, with
      // about 2^14 / 4 = 4096 states, is checked against the formula alone.
      if (c.h.dim <= 1000) expect_lowest_of_spectrum(c.h, levels, count);
    }
  }
}

// No absolute tolerance hides in either route: a block scaled by 1e-100 or 1e100 gives its
// levels scaled by the same factor, multiplets included.
TEST(LowestLevels, LevelsScaleWithTheBlock) {
  const std::vector<BlockCase> cases = {{"generic", block<10>(generic, 0)},
                                        {"ferromagnet", block<10>(ferromagnet, 0)}};
  for (const BlockCase& c : cases) {
    const fast::Levels krylov = fast::lowest_levels_krylov(c.h, 5, true);
    for (double factor : {1e-100, 1e100}) {
      SCOPED_TRACE(std::string(c.name) + ", factor " + std::to_string(std::log10(factor)));
      const fast::CsrBlock h = scaled(c.h, factor);
      for (int route = 0; route < 2; ++route) {
        const fast::Levels levels =
            route == 0 ? fast::lowest_levels_krylov(h, 5, true) : fast::lowest_levels_dense(h, 5, true);
        ASSERT_EQ(levels.values.size(), 5u);
        // Dividing by the factor brings the levels back to the unscaled block, so the tolerance
        // uses that block's norm, not the scaled one's.
        for (int k = 0; k < 5; ++k)
          EXPECT_NEAR(levels.values[k] / factor, krylov.values[k], 1e-11 * norm_bound(c.h))
              << (route == 0 ? "Krylov" : "dense") << ", level " << k;
        EXPECT_EQ(levels.ground_count, krylov.ground_count);
        expect_ground_vectors(h, levels);
      }
    }
  }
}

TEST(LowestLevels, SmallAndZeroBlocksHold) {
  const fast::CsrBlock large = block<12>(generic, 0);
  EXPECT_EQ(fast::lowest_levels_dense(large, 5, false).products, 0);
  EXPECT_GT(fast::lowest_levels_krylov(large, 5, false).products, 0);
  EXPECT_TRUE(fast::lowest_levels_krylov(large, 5, false).ground.empty());

  const fast::CsrBlock two_sites = block<2>(generic, 0);  // fewer states than levels asked for
  EXPECT_EQ(fast::lowest_levels_krylov(two_sites, 5, true).values.size(),
            static_cast<std::size_t>(two_sites.dim));
  EXPECT_TRUE(fast::lowest_levels_krylov(fast::CsrBlock(), 5, true).values.empty());

  const fast::CsrBlock zero = scaled(large, 0.0);
  const fast::Levels levels = fast::lowest_levels_krylov(zero, 5, true);
  EXPECT_EQ(levels.values, std::vector<double>(5, 0.0));
  EXPECT_EQ(levels.ground_count, 5);
  expect_ground_vectors(zero, levels);
}

// A block of known spectrum and any order: row i paired with row i + dim / 2 by a rotation, so
// each pair's 2 x 2 block has the two eigenvalues given to it. The lowest six are given; the
// others fill [0, 1).
struct KnownSpectrum {
  fast::CsrBlock h;
  std::vector<double> values;  // ascending
};

KnownSpectrum known_spectrum(int dim, const std::vector<double>& lowest) {
  KnownSpectrum k;
  k.values.resize(static_cast<std::size_t>(dim));
  for (int i = 0; i < dim; ++i)
    k.values[i] = i < 6 ? lowest[i] : static_cast<double>(i) / dim;
  const int half = dim / 2;
  std::vector<double> dense_rows(static_cast<std::size_t>(dim) * 2);  // (diagonal, coupling)
  for (int i = 0; i < half; ++i) {
    const double angle = 0.3 + 0.5 * std::sin(i), c = std::cos(angle), s = std::sin(angle);
    const double a = k.values[i], b = k.values[i + half];
    dense_rows[2 * i] = c * c * a + s * s * b;
    dense_rows[2 * (i + half)] = s * s * a + c * c * b;
    dense_rows[2 * i + 1] = dense_rows[2 * (i + half) + 1] = c * s * (a - b);
  }
  k.h.dim = dim;
  for (int i = 0; i < dim; ++i) {
    const int partner = i < half ? i + half : i - half;
    const std::pair<int, double> entries[2] = {{i, dense_rows[2 * i]},
                                               {partner, dense_rows[2 * i + 1]}};
    for (int e : partner < i ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
      k.h.column.push_back(entries[e].first);
      k.h.value.push_back(entries[e].second);
    }
    k.h.start.push_back(k.h.column.size());
  }
  std::sort(k.values.begin(), k.values.end());
  return k;
}

// Levels closer together than a rough check for missed levels can tell apart: a sixth just
// above the fifth, a second copy (which one Krylov space never sees) of the fourth with the
// fifth just above it, so that the missed copy lies a hair below the last level found, and the
// same far apart. The levels asked for are always the true ones.
TEST(LowestLevels, LevelsCloserThanARoughCheckAreToldApart) {
  const std::vector<std::vector<double>> cases = {
      {-1.0, -0.9, -0.8, -0.7, -0.6, -0.6 + 1e-9},
      {-1.0, -0.9, -0.8, -0.7, -0.6, -0.6},
      {-1.0, -0.9, -0.8, -0.7, -0.7, -0.7 + 1e-9},
      {-1.0, -0.9, -0.8, -0.7, -0.7, -0.7 + 1e-7},
      {-1.0, -0.9, -0.8, -0.7, -0.7, -0.7 + 1e-4}};
  for (const std::vector<double>& lowest : cases) {
    SCOPED_TRACE("sixth level " + std::to_string(lowest[5]));
    const KnownSpectrum k = known_spectrum(6000, lowest);
    for (int count : {5, 6}) {
      const fast::Levels levels = fast::lowest_levels_krylov(k.h, count, true);
      ASSERT_EQ(levels.values.size(), static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i)
        EXPECT_NEAR(levels.values[i], k.values[i], 1e-12) << "level " << i << " of " << count;
      EXPECT_EQ(levels.ground_count, 1);
      expect_ground_vectors(k.h, levels);
    }
  }
}

#ifdef QUENCH_OPENMP
// Each row of a product is summed by one thread in one order, so the threads change no bit.
TEST(LowestLevels, SameBitsForEveryNumberOfThreads) {
  // Large enough for the products to be threaded.
  const std::vector<BlockCase> cases = {{"generic", block<16>(generic, 0)},
                                        {"ferromagnet", block<16>(ferromagnet, 0)}};
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fast::threaded_product(c.h.value.size()));
    fast::set_region_threads(1);
    const fast::Levels one = fast::lowest_levels_krylov(c.h, 5, true);
    for (int threads : {2, 4}) {
      fast::set_region_threads(threads);
      const fast::Levels many = fast::lowest_levels_krylov(c.h, 5, true);
      EXPECT_EQ(many.values, one.values) << threads << " threads";
      EXPECT_EQ(many.ground, one.ground) << threads << " threads";
    }
  }
}
#endif

}  // namespace
