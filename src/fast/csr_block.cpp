#include "fast/csr_block.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "fast/threads.hpp"

namespace fast {

CsrRowBuilder::CsrRowBuilder(int dim) : entry_of_column_(static_cast<std::size_t>(dim), -1) {
  if (dim < 0) throw std::invalid_argument("a sector block cannot have a negative dimension");
  block_.dim = dim;
}

void CsrRowBuilder::add(int column, double value) {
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
    entry_of_column_[static_cast<std::size_t>(row_columns_[k])] = -1;
    if (row_values_[k] == 0.0) continue;
    block_.column.push_back(row_columns_[k]);
    block_.value.push_back(row_values_[k]);
  }
  block_.start.push_back(block_.column.size());
  row_columns_.clear();
  row_values_.clear();
}

CsrBlock CsrRowBuilder::take() {
  if (static_cast<int>(block_.start.size()) != block_.dim + 1)
    throw std::logic_error("a sector block was taken before all its rows were finished");
  CsrBlock ret = std::move(block_);
  block_ = CsrBlock();
  return ret;
}

void multiply(const CsrBlock& h, const double* x, double* y) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (h.value.size() >= threaded_product_min_entries)
#endif
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0;
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * x[h.column[k]];
    y[i] = sum;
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

}  // namespace fast
