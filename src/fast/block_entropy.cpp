#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fast/reduced_blocks.hpp"
#include "fast/trace_norms.hpp"
#include "tensor/tensor.hpp"

namespace fast {

// Per sector block the smaller of M M^H and M^H M (they share their non-zero eigenvalues), for
// all times of the batch at once, its eigenvalue sums in one batch as the trace norms are
// taken. The purity tr rho^2 is the sum of |rho_ij|^2.
void ReducedBlocks::entropies(const std::vector<Amplitudes>& chain, int count,
                              double* von_neumann, double* renyi2) {
  std::vector<cplx> m, rho;
  std::vector<double> re, im, sums(static_cast<std::size_t>(count));
  std::vector<double> purity(static_cast<std::size_t>(count), 0.0);
  std::fill(von_neumann, von_neumann + count, 0.0);
  for (const Block& b : blocks) {
    const bool rows_side = b.rows <= b.cols;
    const int order = rows_side ? b.rows : b.cols;
    const std::size_t size = static_cast<std::size_t>(order) * order;
    re.resize(size * count);
    im.resize(size * count);
    rho.resize(size);
    for (int t = 0; t < count; ++t) {
      gather(b, chain, t, m);
      if (rows_side)
        myherk('U', 'N', order, b.cols, m.data(), b.rows, rho.data(), order);
      else
        myherk('U', 'C', order, b.rows, m.data(), b.rows, rho.data(), order);
      double* r = re.data() + size * t;
      double* i = im.data() + size * t;
      for (int col = 0; col < order; ++col)
        for (int row = 0; row <= col; ++row) {
          const cplx z = rho[row + static_cast<std::size_t>(col) * order];
          purity[t] += row == col ? std::norm(z) : 2.0 * std::norm(z);
          r[row + static_cast<std::size_t>(col) * order] = r[col + static_cast<std::size_t>(row) * order] = z.real();
          i[row + static_cast<std::size_t>(col) * order] = row == col ? 0.0 : z.imag();
          i[col + static_cast<std::size_t>(row) * order] = row == col ? 0.0 : -z.imag();
        }
    }
    const int failed = entropy_sums(order, count, re.data(), im.data(), sums.data());
    if (failed != 0)
      throw std::runtime_error("the eigenvalues of a reduced density matrix did not converge");
    for (int t = 0; t < count; ++t) von_neumann[t] += sums[t];
  }
  for (int t = 0; t < count; ++t) renyi2[t] = -std::log(purity[t]);
}

}  // namespace fast
