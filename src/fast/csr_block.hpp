#ifndef QUENCH_FAST_CSR_BLOCK_HPP
#define QUENCH_FAST_CSR_BLOCK_HPP

// A real symmetric sector block in compressed rows: its memory grows with the number of
// non-zero entries, a few dozen per row on the chain, never with the square of the dimension.

#include <cstddef>
#include <vector>

namespace fast {

struct CsrBlock {
  int dim = 0;
  std::vector<std::size_t> start{0};  // row i holds entries start[i] .. start[i + 1] - 1
  std::vector<int> column;            // ascending within a row
  std::vector<double> value;          // never exactly zero
};

// Assembles a block row after row. Entries of one row may arrive in any order and repeat: they
// are summed in the order they arrive (so a row equals the same sum taken in a dense block) and
// written in ascending columns, exact zeros left out.
class CsrRowBuilder {
 public:
  explicit CsrRowBuilder(int dim);
  void add(int column, double value);
  void finish_row();
  CsrBlock take();

 private:
  CsrBlock block_;
  std::vector<int> entry_of_column_;  // -1, or the entry of the current row
  std::vector<int> row_columns_;
  std::vector<double> row_values_;
};

// y = H x; rows are independent, so the sum of every row is taken in the same order whatever
// the number of threads.
void multiply(const CsrBlock& h, const double* x, double* y);

// max_i sum_j |H_ij|: no eigenvalue exceeds it in magnitude. Zero only for a zero block.
double row_sum_bound(const CsrBlock& h);

}  // namespace fast

#endif
