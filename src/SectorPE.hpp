#ifndef QUENCH_SECTORPE_HPP
#define QUENCH_SECTORPE_HPP

// The error probability of the middle block, computed block by block in the symmetry sectors
// of the subsystem. When the chain state keeps a symmetry g = g_block x g_traced for all times
// (a spin flip, or for a centred block also a reflection), both reduced matrices commute with
// g_block, so the trace norm of their difference is the sum over the sectors of g_block.
// Within a sector the reduced matrix is M M^H, M = (block sector rows) x (traced sector
// columns). The reference matrix is kept as rho_ref = Q R_A R_A^H Q^H with orthonormal Q and
// as few columns as its rank; when that rank plus the columns of the evolved B is below the
// rows, the difference rho_ref - B B^H = X J X^H, X = [Q R_A, B], J = diag(1, -1), has the
// non-zero eigenvalues of the small matrix R J R^H, X = [Q Q_B] R. R comes from projecting B on Q and
// a QR factorisation of the rest, never from X^H X: two nearly equal states differ by a small
// vector whose length, not its square, sets the eigenvalues.

#include <algorithm>
#include <bitset>
#include <cmath>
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
    for (const Character& sigma : block_characters(chain_chi)) {
      Character traced{1, 0, 0, 0};
      for (int g = 1; g < 4; ++g) traced[g] = sigma[g] * chain_chi[g];
      add_block(pattern, SymmetrySector<n>(sigma), SymmetrySector<Ln>(traced));
    }
    for (Block& b : blocks) set_reference(b, reference.data());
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
    std::vector<cplx> ref_rho;     // rho_ref, column-major rows x rows, upper triangle
    int ref_rank = 0;
    std::vector<cplx> ref_basis;  // Q, rows x ref_rank, orthonormal
    std::vector<cplx> ref_r;      // R_A, ref_rank x ref_rank upper triangular: rho_ref = Q R_A R_A^H Q^H
  };

  // A reflection factorises into block and traced parts only for a centred block.
  static std::vector<Character> block_characters(const Character& chi) {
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

  // rho_ref = A A^H = (Q R_A)(Q R_A)^H, from the eigenvectors of whichever of A^H A and A A^H
  // is smaller; eigenvalues below 1e-15 are left out, which moves the trace norm by less than
  // 1e-12. From A^H A, the columns A v are orthonormalised twice over (Gram-Schmidt), since
  // A v / |A v| loses orthogonality for small |A v|.
  void set_reference(Block& b, const cplx* reference) {
    gather(b, reference, m);
    const bool by_columns = b.cols < b.rows;
    const int dim = by_columns ? b.cols : b.rows;
    std::vector<cplx> vectors(static_cast<std::size_t>(dim) * dim, cplx(0.0, 0.0));
    myherk('U', by_columns ? 'C' : 'N', dim, by_columns ? b.rows : b.cols, m.data(), b.rows,
           vectors.data(), dim);
    std::vector<double> weights(static_cast<std::size_t>(dim));
    int info = 0;
    mysheev<cplx>('V', 'U', dim, vectors.data(), dim, weights.data(), &info);
    check_eigenvalues(info);
    std::vector<std::vector<cplx>> columns;
    for (int i = 0; i < dim; ++i) {
      if (weights[i] <= 1e-15) continue;
      const cplx* v = vectors.data() + static_cast<std::size_t>(i) * dim;
      std::vector<cplx> column(static_cast<std::size_t>(b.rows), cplx(0.0, 0.0));
      if (by_columns)  // A v, of length sqrt(weights[i])
        mygemv<cplx>(b.cols, b.rows, m.data(), b.rows, v, column.data(), 'N');
      else
        for (int row = 0; row < b.rows; ++row) column[row] = v[row] * std::sqrt(weights[i]);
      columns.push_back(std::move(column));
    }
    orthonormalise(b, columns);
    b.low_rank = b.ref_rank + b.cols < b.rows;
    if (!b.low_rank) {
      b.ref_rho.assign(static_cast<std::size_t>(b.rows) * b.rows, cplx(0.0, 0.0));
      myherk('U', 'N', b.rows, b.cols, m.data(), b.rows, b.ref_rho.data(), b.rows);
    }
  }

  // Columns F = Q R_A with orthonormal Q (classical Gram-Schmidt, each projection done twice).
  static void orthonormalise(Block& b, const std::vector<std::vector<cplx>>& columns) {
    const int r = static_cast<int>(columns.size());
    const std::size_t rows = static_cast<std::size_t>(b.rows);
    b.ref_rank = r;
    b.ref_basis.assign(rows * r, cplx(0.0, 0.0));
    b.ref_r.assign(static_cast<std::size_t>(r) * r, cplx(0.0, 0.0));
    for (int j = 0; j < r; ++j) {
      std::vector<cplx> f = columns[j];
      for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < j; ++i) {
          const cplx* q = b.ref_basis.data() + i * rows;
          cplx dot(0.0, 0.0);
          for (std::size_t k = 0; k < rows; ++k) dot += std::conj(q[k]) * f[k];
          for (std::size_t k = 0; k < rows; ++k) f[k] -= dot * q[k];
          b.ref_r[i + static_cast<std::size_t>(j) * r] += dot;
        }
      double norm = 0.0;
      for (const cplx& x : f) norm += std::norm(x);
      norm = std::sqrt(norm);
      b.ref_r[j + static_cast<std::size_t>(j) * r] = norm;
      cplx* q = b.ref_basis.data() + j * rows;
      for (std::size_t k = 0; k < rows; ++k) q[k] = f[k] / norm;
    }
  }

  static void gather(const Block& b, const cplx* psi, std::vector<cplx>& out) {
    out.resize(static_cast<std::size_t>(b.rows) * b.cols);
    for (std::size_t e = 0; e < out.size(); ++e) {
      cplx sum(0.0, 0.0);
      for (int k = b.offset[e]; k < b.offset[e + 1]; ++k) sum += b.coef[k] * psi[b.config[k]];
      out[e] = sum;
    }
  }

  static void check_eigenvalues(int info) {
    if (info != 0)
      throw std::runtime_error("eigenvalues of the reduced density matrix difference did not "
                               "converge (LAPACK info " + std::to_string(info) + ")");
  }

  // The sum of the absolute eigenvalues of the upper triangle of a Hermitian matrix. Called
  // for every block at every time, so the workspace is kept between calls.
  double trace_norm(std::vector<cplx>& hermitian, int dim) {
    const std::size_t size = static_cast<std::size_t>(dim);
    diagonal.resize(size);
    offdiagonal.resize(size);
    tau.resize(size);
    const int lwork = 64 * std::max(1, dim);
    work.resize(static_cast<std::size_t>(lwork));
    int info = 0;
    myhetrd('U', dim, hermitian.data(), dim, diagonal.data(), offdiagonal.data(), tau.data(),
            work.data(), lwork, &info);
    if (info == 0) mysterf(dim, diagonal.data(), offdiagonal.data(), &info);
    check_eigenvalues(info);
    double sum = 0.0;
    for (double e : diagonal) sum += std::abs(e);
    return sum;
  }

  double direct_norm(Block& b, const cplx* psi) {
    gather(b, psi, m);
    rho.assign(b.ref_rho.size(), cplx(0.0, 0.0));
    myherk('U', 'N', b.rows, b.cols, m.data(), b.rows, rho.data(), b.rows);
    for (std::size_t i = 0; i < rho.size(); ++i) rho[i] = b.ref_rho[i] - rho[i];
    return trace_norm(rho, b.rows);
  }

  double low_rank_norm(Block& b, const cplx* psi) {
    gather(b, psi, m);
    const int ra = b.ref_rank;
    const int c = b.cols;
    const int k = ra + c;
    const std::size_t rows = static_cast<std::size_t>(b.rows);
    // p = Q^H B, then m becomes the part of B outside Q.
    p.assign(static_cast<std::size_t>(ra) * c, cplx(0.0, 0.0));
    if (ra > 0) {
      mygemm<cplx>('C', 'N', ra, c, b.rows, b.ref_basis.data(), b.rows, m.data(), b.rows, p.data(),
                   ra);
      projection.assign(m.size(), cplx(0.0, 0.0));
      mygemm<cplx>('N', 'N', b.rows, c, ra, b.ref_basis.data(), b.rows, p.data(), ra,
                   projection.data(), b.rows);
      for (std::size_t i = 0; i < m.size(); ++i) m[i] -= projection[i];
    }
    tau.resize(static_cast<std::size_t>(c));
    int info = 0;
    mygeqrf(b.rows, c, m.data(), b.rows, tau.data(), &info);
    if (info != 0) throw std::runtime_error("QR factorisation of the evolved reduced state failed");

    // R = [[R_A, p], [0, R_B]] and R J, both k x k column-major.
    r.assign(static_cast<std::size_t>(k) * k, cplx(0.0, 0.0));
    for (int j = 0; j < ra; ++j)
      for (int i = 0; i <= j; ++i)
        r[i + static_cast<std::size_t>(j) * k] = b.ref_r[i + static_cast<std::size_t>(j) * ra];
    for (int j = 0; j < c; ++j) {
      const std::size_t col = static_cast<std::size_t>(ra + j) * k;
      for (int i = 0; i < ra; ++i) r[i + col] = p[i + static_cast<std::size_t>(j) * ra];
      for (int i = 0; i <= j; ++i) r[ra + i + col] = m[i + static_cast<std::size_t>(j) * rows];
    }
    rj = r;
    for (std::size_t e = static_cast<std::size_t>(ra) * k; e < rj.size(); ++e) rj[e] = -rj[e];
    rho.resize(static_cast<std::size_t>(k) * k);
    mygemm<cplx>('N', 'C', k, k, k, rj.data(), k, r.data(), k, rho.data(), k);
    return trace_norm(rho, k);
  }

  SimpleBasis<Ln> tbasis;
  SimpleBasis<n> rbasis;
  std::vector<Block> blocks;
  std::vector<cplx> m, rho, p, projection, r, rj;
  std::vector<double> diagonal, offdiagonal;
  std::vector<cplx> tau, work;
};

#endif
