#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "fast/reduced_blocks.hpp"
#include "run_output.hpp"
#include "tensor/tensor.hpp"

namespace fast {

// Per sector block the smaller of M M^H and M^H M (they share their non-zero eigenvalues).
// Eigenvalues below zero by rounding carry no entropy.
void ReducedBlocks::entropies(const std::vector<Amplitudes>& chain, int count,
                              double* von_neumann, double* renyi2) {
  std::vector<cplx> m, rho;
  std::vector<double> w;
  for (int t = 0; t < count; ++t) {
    double entropy = 0.0, purity = 0.0;
    for (const Block& b : blocks) {
      gather(b, chain, t, m);
      const bool rows_side = b.rows <= b.cols;
      const int order = rows_side ? b.rows : b.cols;
      rho.assign(static_cast<std::size_t>(order) * order, cplx(0.0, 0.0));
      if (rows_side)
        myherk('U', 'N', order, b.cols, m.data(), b.rows, rho.data(), order);
      else
        myherk('U', 'C', order, b.rows, m.data(), b.rows, rho.data(), order);
      for (int j = 0; j < order; ++j)
        for (int i = 0; i <= j; ++i) {
          const double a2 = std::norm(rho[i + static_cast<std::size_t>(j) * order]);
          purity += i == j ? a2 : 2.0 * a2;
        }
      w.assign(static_cast<std::size_t>(order), 0.0);
      int info = 0;
      mysheev<cplx>('N', 'U', order, rho.data(), order, w.data(), &info);
      check_lapack(info, "the eigenvalues of a reduced density matrix");
      for (const double p : w)
        if (p > 0.0) entropy -= p * std::log(p);
    }
    von_neumann[t] = entropy;
    renyi2[t] = -std::log(purity);
  }
}

}  // namespace fast
