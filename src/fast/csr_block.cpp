/*
 * Builds real symmetric blocks row by row in compressed form, converts them to and from dense
 * storage, multiplies them by vectors and bounds their spectrum. The builder's callers add the
 * entries of a row, close it with finish_row and take the block once dim rows are closed; csr_of
 * needs no builder because it meets its entries already in column order. The products and bounds
 * only read a block, and rely on start holding dim + 1 offsets.
 */
#include "fast/csr_block.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "fast/sector_plan.hpp"
#include "fast/threads.hpp"

namespace fast {

namespace {

// Checked before any storage is sized by it.
std::size_t dimension(int dim) {
  if (dim < 0) throw std::invalid_argument("a sector block cannot have a negative dimension");
  return static_cast<std::size_t>(dim);
}

}  // namespace

CsrRowBuilder::CsrRowBuilder(int dim) : entry_of_column_(dimension(dim), -1) { block_.dim = dim; }

void CsrRowBuilder::add(int column, double value) {
  // The column is not checked here: it must lie in 0 .. dim - 1. The table finds a repeated column
  // in one lookup, without searching the row.
  int& entry = entry_of_column_[static_cast<std::size_t>(column)];
  if (entry < 0) {
    entry = static_cast<int>(row_columns_.size());
    row_columns_.push_back(column);
    row_values_.push_back(0.0);
  }
  row_values_[static_cast<std::size_t>(entry)] += value;
}

void CsrRowBuilder::finish_row() {
  std::vector<int> order(row_columns_.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return row_columns_[a] < row_columns_[b]; });
  for (int k : order) {
    // Reset before the zero test, so that a column whose entries cancelled (1.0, then -1.0) is
    // also free for the next row. Only the columns touched are visited, not all dim.
    entry_of_column_[static_cast<std::size_t>(row_columns_[k])] = -1;
    if (row_values_[k] == 0.0) continue;
    block_.column.push_back(row_columns_[k]);
    block_.value.push_back(row_values_[k]);
  }
  // A row without entries repeats the previous offset, which the loops over rows read as an empty
  // range.
  block_.start.push_back(block_.column.size());
  row_columns_.clear();
  row_values_.clear();
}

CsrBlock CsrRowBuilder::take() {
  // start begins with a 0 of its own, so a block of 3 rows is complete at 4 offsets.
  if (static_cast<int>(block_.start.size()) != block_.dim + 1)
    throw std::logic_error("a sector block was taken before all its rows were finished");
  CsrBlock ret = std::move(block_);
  block_ = CsrBlock();
  return ret;
}

CsrBlock csr_of(const std::vector<double>& dense, int dim) {
  CsrBlock h;
  h.dim = dim;
  for (int i = 0; i < dim; ++i) {
    for (int j = 0; j < dim; ++j) {
      // The index is widened before the product: dim * dim passes the range of int from dim =
      // 46341 on.
      const double v = dense[j + static_cast<std::size_t>(i) * dim];
      if (v == 0.0) continue;
      h.column.push_back(j);
      h.value.push_back(v);
    }
    h.start.push_back(h.column.size());
  }
  return h;
}

std::vector<double> dense_of(const CsrBlock& h) {
  const std::size_t dim = static_cast<std::size_t>(h.dim);
  std::vector<double> dense(dim * dim, 0.0);
  for (std::size_t i = 0; i < dim; ++i)
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) dense[h.column[k] + i * dim] = h.value[k];
  return dense;
}

void multiply(const CsrBlock& h, const double* x, double* y) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (threaded_product(h.value.size()))
#endif
  // Rows are written while others still read x, so y must not overlap it.
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0;
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * x[h.column[k]];
    y[i] = sum;
  }
}

void multiply_pair(const CsrBlock& h, const double* x, const double* x2, double* y, double* y2) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (threaded_product(h.value.size()))
#endif
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0, sum2 = 0.0;
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) {
      sum += h.value[k] * x[h.column[k]];
      sum2 += h.value[k] * x2[h.column[k]];
    }
    y[i] = sum;
    y2[i] = sum2;
  }
}

double row_sum_bound(const CsrBlock& h) {
  double bound = 0.0;
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0;
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) sum += std::abs(h.value[k]);
    bound = std::max(bound, sum);
  }
  return bound;
}

double gershgorin_upper(const CsrBlock& h) {
  double upper = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < h.dim; ++i) {
    double bound = 0.0;
    // The diagonal keeps its sign: a row with -3 on it and 1, -2 beside it gives 0, where
    // row_sum_bound gives 6. A block of no rows leaves minus infinity.
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k)
      bound += h.column[k] == i ? h.value[k] : std::abs(h.value[k]);
    upper = std::max(upper, bound);
  }
  return upper;
}

}  // namespace fast
