#ifndef QUENCH_SECTORPE_HPP
#define QUENCH_SECTORPE_HPP

// The error probability of the middle block, computed block by block in the symmetry sectors
// of the subsystem. When the chain state keeps a symmetry g = g_block x g_traced for all times
// (a spin flip, or for a centred block also a reflection), both reduced matrices commute with
// g_block, so the trace norm of their difference is the sum over the sectors of g_block.
// Within a sector the reduced matrix is M M^H with M = (rows of the block sector) x (traced
// sector columns); when M has fewer than half as many columns as rows, the difference
// A A^H - B B^H has rank at most 2 cols and its eigenvalues are those of R J R^H, with
// [A B] = Q R and J = diag(1, -1).

#include <bitset>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BasisFactory.hpp"
#include "PE.hpp"
#include "Sectors.hpp"
#include "tensor/tensor.hpp"

template <int L, int n>
class SectorPE {
 public:
  static const int Ln = L - n;
  typedef std::complex<double> cplx;

  // chain_chi: the character of the chain state on the symmetries it keeps, 0 elsewhere;
  // reference: the state at time 0 over all 2^L configurations.
  SectorPE(const std::bitset<L>& pattern, const Character& chain_chi,
           const std::vector<cplx>& reference) {
    for (const Character& sigma : block_characters(pattern, chain_chi)) {
      Character traced{1, 0, 0, 0};
      for (int g = 1; g < 4; ++g) traced[g] = sigma[g] * chain_chi[g];
      add_block(pattern, SymmetrySector<n>(sigma), SymmetrySector<Ln>(traced));
    }
    for (Block& b : blocks) {
      gather(b, reference.data(), b.ref);
      if (!b.low_rank) outer(b, b.ref, b.ref_rho);
    }
  }

  double eval(const cplx* psi) {
    double sum = 0.0;
    for (Block& b : blocks) sum += b.low_rank ? low_rank_norm(b, psi) : direct_norm(b, psi);
    return sum * (-0.25) + 0.5;
  }

 private:
  struct Block {
    int rows = 0;
    int cols = 0;
    bool low_rank = false;
    std::vector<int> offset;  // element e of M sums entries offset[e] .. offset[e + 1] - 1
    std::vector<int> config;
    std::vector<double> coef;
    std::vector<cplx> ref;      // M of the reference state, column-major rows x cols
    std::vector<cplx> ref_rho;  // its M M^H
    std::vector<cplx> ref_gram;  // its M^H M, for the low-rank route
  };

  // A reflection factorises into block and traced parts only for a centred block.
  static std::vector<Character> block_characters(const std::bitset<L>&, const Character& chi) {
    const bool centred = (L - n) % 2 == 0;
    std::array<bool, 4> members{true, centred && chi[REFLECT] != 0, chi[FLIP] != 0,
                                centred && chi[REFLECT_FLIP] != 0};
    return subgroup_characters(members);
  }

  void add_block(const std::bitset<L>& pattern, const SymmetrySector<n>& rows,
                 const SymmetrySector<Ln>& cols) {
    if (rows.dim() == 0 || cols.dim() == 0) return;
    Block b;
    b.rows = rows.dim();
    b.cols = cols.dim();
    b.low_rank = 2 * b.cols < b.rows;
    b.offset.push_back(0);
    for (int beta = 0; beta < b.cols; ++beta) {
      for (int alpha = 0; alpha < b.rows; ++alpha) {
        const SectorVector& rv = rows.vector(alpha);
        const SectorVector& cv = cols.vector(beta);
        for (int i = 0; i < rv.count; ++i)
          for (int j = 0; j < cv.count; ++j) {
            const std::bitset<n> sub(static_cast<unsigned long>(rv.config[i]));
            const std::bitset<Ln> traced(static_cast<unsigned long>(cv.config[j]));
            b.config.push_back(static_cast<int>(merge<n, Ln>(pattern, sub, traced).to_ulong()));
            b.coef.push_back(rv.amp[i] * cv.amp[j]);
          }
        b.offset.push_back(static_cast<int>(b.config.size()));
      }
    }
    blocks.push_back(std::move(b));
  }

  static void gather(const Block& b, const cplx* psi, std::vector<cplx>& m) {
    m.resize(static_cast<std::size_t>(b.rows) * b.cols);
    for (std::size_t e = 0; e < m.size(); ++e) {
      cplx sum(0.0, 0.0);
      for (int k = b.offset[e]; k < b.offset[e + 1]; ++k) sum += b.coef[k] * psi[b.config[k]];
      m[e] = sum;
    }
  }

  static void outer(const Block& b, const std::vector<cplx>& m, std::vector<cplx>& rho) {
    rho.resize(static_cast<std::size_t>(b.rows) * b.rows);
    mygemm<cplx>('N', 'C', b.rows, b.rows, b.cols, m.data(), b.rows, m.data(), b.rows, rho.data(),
                 b.rows);
  }

  double trace_norm(std::vector<cplx>& hermitian, int dim) {
    eigenvalues.resize(static_cast<std::size_t>(dim));
    int info = 0;
    mysheev<cplx>('N', 'U', dim, hermitian.data(), dim, eigenvalues.data(), &info);
    if (info != 0)
      throw std::runtime_error("eigenvalues of the reduced density matrix difference did not "
                               "converge (LAPACK info " + std::to_string(info) + ")");
    double sum = 0.0;
    for (double e : eigenvalues) sum += std::abs(e);
    return sum;
  }

  double direct_norm(Block& b, const cplx* psi) {
    gather(b, psi, m);
    outer(b, m, rho);
    for (std::size_t i = 0; i < rho.size(); ++i) rho[i] = b.ref_rho[i] - rho[i];
    return trace_norm(rho, b.rows);
  }

  // With X = [A B] and its Gram matrix G = X^H X = P U^H U P^T (pivoted Cholesky, rank r),
  // the non-zero eigenvalues of X J X^H are those of the r x r matrix U P^T J P U^H.
  double low_rank_norm(Block& b, const cplx* psi) {
    gather(b, psi, m);
    const int c = b.cols;
    const int k = 2 * c;
    gram.assign(static_cast<std::size_t>(k) * k, cplx(0.0, 0.0));
    if (b.ref_gram.empty()) {
      b.ref_gram.resize(static_cast<std::size_t>(c) * c);
      mygemm<cplx>('C', 'N', c, c, b.rows, b.ref.data(), b.rows, b.ref.data(), b.rows,
                   b.ref_gram.data(), c);
    }
    block_product(b.ref_gram.data(), c, 0, 0, k);
    cross.resize(static_cast<std::size_t>(c) * c);
    mygemm<cplx>('C', 'N', c, c, b.rows, b.ref.data(), b.rows, m.data(), b.rows, cross.data(), c);
    block_product(cross.data(), c, 0, c, k);
    mygemm<cplx>('C', 'N', c, c, b.rows, m.data(), b.rows, m.data(), b.rows, cross.data(), c);
    block_product(cross.data(), c, c, c, k);

    pivots.resize(static_cast<std::size_t>(k));
    int rank = 0, info = 0;
    mypstrf(k, gram.data(), k, pivots.data(), &rank, &info);
    if (info < 0) throw std::runtime_error("Cholesky factorisation of the Gram matrix failed");
    // rho = U D U^H over the first `rank` rows, D = +1 for reference columns, -1 for evolved.
    rho.assign(static_cast<std::size_t>(rank) * rank, cplx(0.0, 0.0));
    for (int j = 0; j < k; ++j) {
      const double sign = pivots[j] - 1 < c ? 1.0 : -1.0;
      const int top = std::min(j + 1, rank);
      for (int q = 0; q < top; ++q) {
        const cplx uq = sign * std::conj(gram[q + static_cast<std::size_t>(j) * k]);
        for (int p = 0; p <= q; ++p) rho[p + static_cast<std::size_t>(q) * rank] += gram[p + static_cast<std::size_t>(j) * k] * uq;
      }
    }
    return rank > 0 ? trace_norm(rho, rank) : 0.0;
  }

  // Copies a c x c block into the upper triangle of the k x k Gram matrix at (row, col).
  void block_product(const cplx* src, int c, int row, int col, int k) {
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < c; ++i)
        if (row + i <= col + j) gram[row + i + static_cast<std::size_t>(col + j) * k] = src[i + static_cast<std::size_t>(j) * c];
  }

  SimpleBasis<Ln> tbasis;
  SimpleBasis<n> rbasis;
  std::vector<Block> blocks;
  std::vector<cplx> m, rho, gram, cross;
  std::vector<int> pivots;
  std::vector<double> eigenvalues;
};

#endif
