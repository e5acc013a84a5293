#include "fast/csr_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fast/sector_plan.hpp"
#include "fast/threads.hpp"

// The one sparse block of the engine against plain loops over a dense matrix: its products,
// its bounds, and the conversions to and from the dense form.

namespace {

// A random symmetric column-major matrix with about a third of its entries exactly zero, a
// diagonal of both signs included.
std::vector<double> random_symmetric(int dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int j = 0; j < dim; ++j)
    for (int i = 0; i <= j; ++i) {
      const double v = u(rng);
      if (std::abs(v) < 0.33) continue;
      a[i + static_cast<std::size_t>(j) * dim] = a[j + static_cast<std::size_t>(i) * dim] = v;
    }
  return a;
}

double at(const std::vector<double>& a, int dim, int i, int j) {
  return a[i + static_cast<std::size_t>(j) * dim];
}

TEST(CsrBlock, FromAndBackToTheDenseMatrix) {
  for (const int dim : {0, 1, 7, 40}) {
    SCOPED_TRACE(dim);
    const std::vector<double> a = random_symmetric(dim, 3u + dim);
    const fast::CsrBlock h = fast::csr_of(a, dim);
    ASSERT_EQ(h.dim, dim);
    ASSERT_EQ(h.start.size(), static_cast<std::size_t>(dim) + 1);
    std::size_t nonzero = 0;
    for (double v : a) nonzero += v != 0.0;
    EXPECT_EQ(h.value.size(), nonzero);
    for (int i = 0; i < dim; ++i)
      for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) {
        if (k > h.start[i]) {
          EXPECT_LT(h.column[k - 1], h.column[k]);
        }
        EXPECT_NE(h.value[k], 0.0);
        EXPECT_EQ(h.value[k], at(a, dim, h.column[k], i));
      }
    EXPECT_EQ(fast::dense_of(h), a);
  }
}

// Rows of very different lengths, two of them empty, in a block of odd order: the product
// takes rows two at a time, each summed in the order of its entries, so it must give each row
// exactly as its single sum does (multiply_pair's parts sum each row alone).
TEST(CsrBlock, ProductOfRowsOfUnevenLength) {
  const std::vector<std::vector<std::pair<int, double>>> entries = {
      {}, {{3, 2.5}}, {{0, 1.0}, {1, -0.5}, {2, 0.25}, {3, 3.0}, {4, -1.5}, {5, 0.75}, {6, 2.0}},
      {{1, 1.25}, {6, -2.0}}, {}, {{0, -0.125}, {2, 4.0}, {5, 1.0}}, {{6, 0.5}}};
  const int dim = static_cast<int>(entries.size());
  fast::CsrRowBuilder rows(dim);
  for (const auto& row : entries) {
    for (const auto& entry : row) rows.add(entry.first, entry.second);
    rows.finish_row();
  }
  const fast::CsrBlock h = rows.take();
  std::vector<double> x(dim), y(dim), pair(dim), pair2(dim);
  for (int i = 0; i < dim; ++i) x[i] = std::sin(2.0 + i);
  fast::multiply(h, x.data(), y.data());
  fast::multiply_pair(h, x.data(), x.data(), pair.data(), pair2.data());
  EXPECT_EQ(y, pair);
  for (int i = 0; i < dim; ++i) {
    double sum = 0.0;
    for (const auto& entry : entries[i]) sum += entry.second * x[entry.first];
    EXPECT_EQ(y[i], sum) << "row " << i;
  }
}

// Products, the norm bound and the upper Gershgorin bound, each by its plain sum.
TEST(CsrBlock, ProductsAndBoundsAgainstPlainLoops) {
  const int dim = 37;
  const std::vector<double> a = random_symmetric(dim, 11u);
  const fast::CsrBlock h = fast::csr_of(a, dim);
  std::vector<double> x(dim), x2(dim), y(dim), y2(dim), single(dim), single2(dim);
  for (int i = 0; i < dim; ++i) {
    x[i] = std::sin(1.0 + i);
    x2[i] = std::cos(3.0 * i) / (1.0 + i);
  }
  fast::multiply(h, x.data(), single.data());
  fast::multiply(h, x2.data(), single2.data());
  fast::multiply_pair(h, x.data(), x2.data(), y.data(), y2.data());
  // Each part of the pair is summed as its single product is, bit for bit.
  EXPECT_EQ(y, single);
  EXPECT_EQ(y2, single2);
  double bound = 0.0, upper = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < dim; ++r) {
    double hx = 0.0, hx2 = 0.0, row_sum = 0.0, off = 0.0;
    for (int c = 0; c < dim; ++c) {
      hx += at(a, dim, r, c) * x[c];
      hx2 += at(a, dim, r, c) * x2[c];
      row_sum += std::abs(at(a, dim, r, c));
      if (c != r) off += std::abs(at(a, dim, r, c));
    }
    EXPECT_NEAR(y[r], hx, 1e-14);
    EXPECT_NEAR(y2[r], hx2, 1e-14);
    bound = std::max(bound, row_sum);
    upper = std::max(upper, at(a, dim, r, r) + off);
  }
  EXPECT_DOUBLE_EQ(fast::row_sum_bound(h), bound);
  EXPECT_DOUBLE_EQ(fast::gershgorin_upper(h), upper);
  // Every eigenvalue lies below the upper bound and within the norm bound: here from the
  // Rayleigh quotient of the vector x, which no eigenvalue bound may undercut.
  double xhx = 0.0, xx = 0.0;
  for (int i = 0; i < dim; ++i) {
    xhx += x[i] * single[i];
    xx += x[i] * x[i];
  }
  EXPECT_LE(xhx / xx, upper);
  EXPECT_LE(std::abs(xhx / xx), bound);
}

TEST(CsrBlock, RowsSumRepeatedColumnsAndDropCancellations) {
  fast::CsrRowBuilder rows(3);
  rows.add(2, 1.5);
  rows.add(0, 0.25);
  rows.add(2, -0.5);
  rows.finish_row();
  rows.add(1, 2.0);
  rows.add(1, -2.0);
  rows.finish_row();
  EXPECT_THROW(rows.take(), std::logic_error);
  rows.finish_row();
  const fast::CsrBlock h = rows.take();
  EXPECT_EQ(h.start, (std::vector<std::size_t>{0, 2, 2, 2}));
  EXPECT_EQ(h.column, (std::vector<int>{0, 2}));
  EXPECT_EQ(h.value, (std::vector<double>{0.25, 1.0}));
  EXPECT_THROW(fast::CsrRowBuilder(-1), std::invalid_argument);
}

// A banded block assembled from slices of its rows, on one to four threads, against the same
// rows written out one after the other: the slices join in order, whatever their number, and a
// slice that fails, or leaves a row out, fails the whole block. Rows of 20000 are enough to be
// sliced.
TEST(CsrBlock, RowSlicesJoinIntoTheWholeBlock) {
  const int dim = 20000;
  const auto entry = [](int row, int column) { return 1.0 + row + 0.001 * column; };
  fast::CsrBlock expected;
  expected.dim = dim;
  for (int row = 0; row < dim; ++row) {
    for (int column = std::max(0, row - 2); column <= std::min(dim - 1, row + 2); ++column) {
      expected.column.push_back(column);
      expected.value.push_back(entry(row, column));
    }
    expected.start.push_back(expected.column.size());
  }
  const auto make = [&](int first, int last, fast::CsrRowBuilder& rows) {
    for (int row = first; row < last; ++row) {
      rows.add((row + 5) % dim, 0.25);  // cancels, and is left out
      for (int column = std::min(dim - 1, row + 2); column >= std::max(0, row - 2); --column)
        rows.add(column, column == row ? 0.5 * entry(row, column) : entry(row, column));
      rows.add(row, 0.5 * entry(row, row));  // the diagonal in two halves, summed
      rows.add((row + 5) % dim, -0.25);
      rows.finish_row();
    }
  };
  for (int threads : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fast::ScopedRegionThreads scope(threads);
    const fast::CsrBlock h = fast::csr_by_row_slices(dim, make);
    EXPECT_EQ(h.dim, dim);
    EXPECT_EQ(h.start, expected.start);
    EXPECT_EQ(h.column, expected.column);
    EXPECT_EQ(h.value, expected.value);
    const auto failing = [&](int first, int last, fast::CsrRowBuilder& rows) {
      if (first <= dim / 2 && dim / 2 < last) throw std::runtime_error("a slice failed");
      make(first, last, rows);
    };
    EXPECT_THROW(fast::csr_by_row_slices(dim, failing), std::runtime_error);
    const auto short_of_a_row = [&](int first, int last, fast::CsrRowBuilder& rows) {
      make(first, last - 1, rows);
    };
    EXPECT_THROW(fast::csr_by_row_slices(dim, short_of_a_row), std::logic_error);
    if (fast::assembly_slices(dim, fast::region_threads()) > 1) {
      // A slice that makes other rows the second time round (counted, then written): caught
      // before it writes, whether its rows grow or trade an entry between them.
      std::mutex seen_lock;
      std::set<int> seen;
      const auto second_time = [&](int first) {
        const std::lock_guard<std::mutex> hold(seen_lock);
        return !seen.insert(first).second;
      };
      const auto grows = [&](int first, int last, fast::CsrRowBuilder& rows) {
        const bool again = second_time(first) && last == dim;
        for (int row = first; row < last; ++row) {
          rows.add(row, 1.0);
          if (again) rows.add((row + 7) % dim, 1.0);
          rows.finish_row();
        }
      };
      EXPECT_THROW(fast::csr_by_row_slices(dim, grows), std::logic_error);
      seen.clear();
      const auto trades = [&](int first, int last, fast::CsrRowBuilder& rows) {
        const bool again = second_time(first) && first == 0;
        for (int row = first; row < last; ++row) {
          rows.add(row, 1.0);
          if (row == first + (again ? 0 : 1)) rows.add((row + 7) % dim, 1.0);
          rows.finish_row();
        }
      };
      EXPECT_THROW(fast::csr_by_row_slices(dim, trades), std::logic_error);
    }
  }
}

}  // namespace
