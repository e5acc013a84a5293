#include "fast/csr_block.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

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

CsrRowBuilder::CsrRowBuilder(int dim) : CsrRowBuilder(dim, Sink::block) {}

CsrRowBuilder::CsrRowBuilder(int dim, Sink sink) : sink_(sink), entry_of_column_(dimension(dim), -1) {
  block_.dim = dim;
}

CsrRowBuilder CsrRowBuilder::counting(int dim, int rows, std::size_t* counts) {
  CsrRowBuilder builder(dim, Sink::counts);
  builder.row_limit_ = rows;
  builder.counts_ = counts;
  return builder;
}

CsrRowBuilder CsrRowBuilder::writing(int dim, int rows, const std::size_t* counts, int* columns,
                                     double* values) {
  CsrRowBuilder builder(dim, Sink::arrays);
  builder.row_limit_ = rows;
  builder.expected_ = counts;
  builder.columns_ = columns;
  builder.values_ = values;
  return builder;
}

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
  std::size_t kept = 0;
  for (int k : order) kept += row_values_[k] != 0.0;
  // A slice must make the same rows in both passes: else its entries would land in another
  // slice's place, or past the block's end.
  if (sink_ != Sink::block &&
      (finished_ >= row_limit_ || (sink_ == Sink::arrays && kept != expected_[finished_])))
    throw std::logic_error("a slice of a sector block made different rows twice");
  for (int k : order) {
    entry_of_column_[static_cast<std::size_t>(row_columns_[k])] = -1;
    if (row_values_[k] == 0.0) continue;
    if (sink_ == Sink::block) {
      block_.column.push_back(row_columns_[k]);
      block_.value.push_back(row_values_[k]);
    } else if (sink_ == Sink::arrays) {
      *columns_++ = row_columns_[k];
      *values_++ = row_values_[k];
    }
  }
  if (sink_ == Sink::block) block_.start.push_back(block_.column.size());
  if (sink_ == Sink::counts) *counts_++ = kept;
  ++finished_;
  row_columns_.clear();
  row_values_.clear();
}

CsrBlock CsrRowBuilder::take() {
  if (sink_ != Sink::block || static_cast<int>(block_.start.size()) != block_.dim + 1)
    throw std::logic_error("a sector block was taken before all its rows were finished");
  CsrBlock ret = std::move(block_);
  block_ = CsrBlock();
  return ret;
}

namespace {

// work(k) for k < count, on the threads; the earliest failing slice's exception is thrown
// after all, as a serial loop would have thrown it.
template <class Work>
void each_slice(int count, Work work) {
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(dynamic) num_threads(region_threads())
#endif
  for (int k = 0; k < count; ++k) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

CsrBlock csr_by_row_slices(int dim,
                           const std::function<void(int, int, CsrRowBuilder&)>& make) {
  const int slices = assembly_slices(dim, region_threads());
  if (slices <= 1) {
    CsrRowBuilder rows(dim);
    make(0, dim, rows);
    return rows.take();
  }
  const auto first_row = [dim, slices](int k) {
    return static_cast<int>(static_cast<long long>(dim) * k / slices);
  };
  // A slice must finish all its rows; the builders refuse any beyond them, or of another
  // length in the second pass, as they come.
  const auto check_rows = [&](const CsrRowBuilder& rows, int k) {
    if (rows.finished_rows() != first_row(k + 1) - first_row(k))
      throw std::logic_error("a slice of a sector block made different rows twice");
  };
  std::vector<std::size_t> counts(dimension(dim));
  each_slice(slices, [&](int k) {
    CsrRowBuilder rows = CsrRowBuilder::counting(dim, first_row(k + 1) - first_row(k),
                                                 counts.data() + first_row(k));
    make(first_row(k), first_row(k + 1), rows);
    check_rows(rows, k);
  });
  CsrBlock h;
  h.dim = dim;
  h.start.resize(dimension(dim) + 1);
  h.start[0] = 0;
  for (std::size_t row = 0; row < counts.size(); ++row) h.start[row + 1] = h.start[row] + counts[row];
  h.column.resize(h.start.back());
  h.value.resize(h.start.back());
  each_slice(slices, [&](int k) {
    const std::size_t at = h.start[static_cast<std::size_t>(first_row(k))];
    CsrRowBuilder rows =
        CsrRowBuilder::writing(dim, first_row(k + 1) - first_row(k), counts.data() + first_row(k),
                               h.column.data() + at, h.value.data() + at);
    make(first_row(k), first_row(k + 1), rows);
    check_rows(rows, k);
  });
  return h;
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

namespace {

// Row i of h x, summed in the order of its entries.
inline double row_product(const CsrBlock& h, const double* x, int i) {
  double sum = 0.0;
  for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * x[h.column[k]];
  return sum;
}

// Rows i and i + 1 at once: each is still summed in the order of its own entries, but the two
// sums are independent chains of additions, which a single row's is not.
inline void two_row_products(const CsrBlock& h, const double* x, int i, double* y) {
  std::size_t a = h.start[i], b = h.start[i + 1];
  const std::size_t a_end = b, b_end = h.start[i + 2];
  double first = 0.0, second = 0.0;
  for (; a < a_end && b < b_end; ++a, ++b) {
    first += h.value[a] * x[h.column[a]];
    second += h.value[b] * x[h.column[b]];
  }
  for (; a < a_end; ++a) first += h.value[a] * x[h.column[a]];
  for (; b < b_end; ++b) second += h.value[b] * x[h.column[b]];
  y[i] = first;
  y[i + 1] = second;
}

}  // namespace

void multiply(const CsrBlock& h, const double* x, double* y) {
  const int pairs = h.dim / 2;
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (threaded_product(h.value.size()))
#endif
  for (int p = 0; p < pairs; ++p) two_row_products(h, x, 2 * p, y);
  if (h.dim % 2 != 0) y[h.dim - 1] = row_product(h, x, h.dim - 1);
}

void multiply_pair(const CsrBlock& h, const double* x, const double* x2, double* y, double* y2) {
  if (threaded_product(h.value.size())) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads())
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
    return;
  }
  // Below the threaded size the two vectors go side by side first, so that each entry's column
  // brings both of its numbers in one load (L = 12, n = 7 Néel 1.06 times faster; on the
  // threads the copy cost more than it saved). Each row's two sums are the same operations in
  // the same order either way.
  typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
  thread_local std::vector<Pair> both;
  both.resize(static_cast<std::size_t>(h.dim));
  Pair* xy = both.data();
  for (int i = 0; i < h.dim; ++i) xy[i] = Pair{x[i], x2[i]};
  for (int i = 0; i < h.dim; ++i) {
    Pair sum = {0.0, 0.0};
    for (std::size_t k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * xy[h.column[k]];
    y[i] = sum[0];
    y2[i] = sum[1];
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
