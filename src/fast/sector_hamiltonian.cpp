#include "fast/sector_hamiltonian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fast/threads.hpp"

namespace fast {

bool has_offdiagonal_terms(const parameters& parms) {
  const auto nonzero = [&](const char* key) { return parms.count(key) && parms.at(key) != 0.0; };
  return nonzero("Jxy") || nonzero("hx");
}

SparseBlock sparse_of(const std::vector<double>& dense, int dim) {
  SparseBlock h;
  h.dim = dim;
  h.start.push_back(0);
  for (int i = 0; i < dim; ++i) {
    for (int j = 0; j < dim; ++j) {
      const double v = dense[j + static_cast<std::size_t>(i) * dim];
      if (v == 0.0) continue;
      h.column.push_back(j);
      h.value.push_back(v);
    }
    h.start.push_back(static_cast<int>(h.column.size()));
  }
  return h;
}

SparseBlock sparse_of(const CsrBlock& csr) {
  if (csr.value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("a sector block with more entries than an int counts");
  SparseBlock h;
  h.dim = csr.dim;
  h.start.assign(csr.start.begin(), csr.start.end());
  h.column = csr.column;
  h.value = csr.value;
  return h;
}

std::vector<double> dense_of(const SparseBlock& h) {
  const std::size_t dim = static_cast<std::size_t>(h.dim);
  std::vector<double> dense(dim * dim, 0.0);
  for (std::size_t i = 0; i < dim; ++i)
    for (int k = h.start[i]; k < h.start[i + 1]; ++k) dense[h.column[k] + i * dim] = h.value[k];
  return dense;
}

// Each row is summed by one thread in the same order whatever their number: the product, and
// every table made from it, are the same bit for bit at any OMP_NUM_THREADS.
void multiply(const SparseBlock& h, const double* x, double* y) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (h.value.size() >= threaded_product_min_entries)
#endif
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0;
    for (int k = h.start[i]; k < h.start[i + 1]; ++k) sum += h.value[k] * x[h.column[k]];
    y[i] = sum;
  }
}

void multiply_pair(const SparseBlock& h, const double* x, const double* x2, double* y,
                   double* y2) {
#ifdef QUENCH_OPENMP
#pragma omp parallel for schedule(static) num_threads(region_threads()) \
    if (h.value.size() >= threaded_product_min_entries)
#endif
  for (int i = 0; i < h.dim; ++i) {
    double sum = 0.0, sum2 = 0.0;
    for (int k = h.start[i]; k < h.start[i + 1]; ++k) {
      sum += h.value[k] * x[h.column[k]];
      sum2 += h.value[k] * x2[h.column[k]];
    }
    y[i] = sum;
    y2[i] = sum2;
  }
}

double gershgorin_upper(const SparseBlock& h) {
  double upper = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < h.dim; ++i) {
    double bound = 0.0;
    for (int k = h.start[i]; k < h.start[i + 1]; ++k)
      bound += h.column[k] == i ? h.value[k] : std::abs(h.value[k]);
    upper = std::max(upper, bound);
  }
  return upper;
}

}  // namespace fast
