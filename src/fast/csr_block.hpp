#ifndef QUENCH_FAST_CSR_BLOCK_HPP
#define QUENCH_FAST_CSR_BLOCK_HPP

// A real symmetric sector block in compressed rows: its memory grows with the number of
// non-zero entries, a few dozen per row on the chain, never with the square of the dimension.
// The one sparse form of the engine: the Krylov route solves it, the propagator evolves it.

#include <cstddef>
#include <functional>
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

  // For csr_by_row_slices: a builder that only counts the entries of each of at most `rows`
  // finished rows into counts[0], counts[1], ..., and one that writes the entries of at most
  // `rows` rows to columns and values, one row after the other, row r holding exactly
  // counts[r] of them. Either throws logic_error, before it writes, for a row beyond those or
  // of another length. Neither holds a block to take.
  static CsrRowBuilder counting(int dim, int rows, std::size_t* counts);
  static CsrRowBuilder writing(int dim, int rows, const std::size_t* counts, int* columns,
                               double* values);
  int finished_rows() const { return finished_; }

 private:
  enum class Sink { block, counts, arrays };
  CsrRowBuilder(int dim, Sink sink);

  Sink sink_;
  CsrBlock block_;
  int row_limit_ = 0;  // for the sinks other than a block
  std::size_t* counts_ = nullptr;
  const std::size_t* expected_ = nullptr;
  int* columns_ = nullptr;
  double* values_ = nullptr;
  int finished_ = 0;
  std::vector<int> entry_of_column_;  // -1, or the entry of the current row
  std::vector<int> row_columns_;
  std::vector<double> row_values_;
};

// The block of order dim from its rows in slices: make(first, last, rows) adds rows first ..
// last - 1 to `rows`, finishing each. Every row is made by itself, so the block is the same bit
// for bit however it is sliced. With OpenMP a large block's slices are made on the threads,
// twice: once to count each row's entries, once to write them where they go, so that the
// block is never held but in its final storage.
CsrBlock csr_by_row_slices(int dim,
                           const std::function<void(int, int, CsrRowBuilder&)>& make);

// From a column-major symmetric block: column i read as row i, exact zeros left out.
CsrBlock csr_of(const std::vector<double>& dense, int dim);

// The column-major dense block again; of csr_of's result, exactly the one it was given.
std::vector<double> dense_of(const CsrBlock& h);

// y = H x. Each row is summed by one thread in the same order whatever their number: the
// product, and every table made from it, are the same bit for bit at any OMP_NUM_THREADS.
void multiply(const CsrBlock& h, const double* x, double* y);

// y = H x and y2 = H x2 in one pass over the block, each row summed as multiply sums it: the
// real and imaginary parts of a complex vector, for half the reads of the block. Neither y
// nor y2 may overlap x or x2.
void multiply_pair(const CsrBlock& h, const double* x, const double* x2, double* y, double* y2);

// max_i sum_j |H_ij|: no eigenvalue exceeds it in magnitude. Zero only for a zero block.
double row_sum_bound(const CsrBlock& h);

// The largest row sum of |H| beside the diagonal, added to it: no eigenvalue lies above.
double gershgorin_upper(const CsrBlock& h);

}  // namespace fast

#endif
