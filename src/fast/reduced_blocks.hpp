#ifndef QUENCH_FAST_REDUCED_BLOCKS_HPP
#define QUENCH_FAST_REDUCED_BLOCKS_HPP

// The error probability of the middle block, computed block by block in the symmetry sectors
// of the subsystem. When the chain state keeps a symmetry g = g_block x g_traced for all times
// (a spin flip, or for a centred block also a reflection), both reduced matrices commute with
// g_block, so the trace norm of their difference is the sum over the sectors of g_block.
// Within a sector the reduced matrix is M M^H, M = (block sector rows) x (traced sector
// columns). The reference matrix is kept as rho_ref = Q R_A R_A^H Q^H with orthonormal Q and
// as few columns as its rank; when that rank plus the columns of the evolved B is below the
// rows, the difference rho_ref - B B^H = X J X^H, X = [Q R_A, B], J = diag(1, -1), has the
// non-zero eigenvalues of the small matrix R J R^H, X = [Q Q_B] R. R comes from projecting B on
// Q and a QR factorisation of the rest, never from X^H X: two nearly equal states differ by a
// small vector whose length, not its square, sets the eigenvalues. A reference of rank one
// (a product state's block, or any pure state's sector) takes neither: its one positive
// eigenvalue comes from a short Lanczos run from the reference vector (rank_one_norms.hpp).
// The chain state arrives as amplitudes in the chain's symmetry sectors, for a block of times
// at once; M is gathered from them directly, and the differences are formed and their trace
// norms taken four times at a time. Which amplitudes make up an element of M depends on the
// chain and the block (sector_pe.hpp describes it); everything here is the same for every L
// and n.

#include <complex>
#include <cstddef>
#include <vector>

#include "fast/aligned.hpp"
#include "fast/rank_one_norms.hpp"

namespace fast {

// The amplitudes of the chain state in one chain sector: at time t of a block, the real
// parts start at re + t * stride and the imaginary parts at im + t * stride.
struct Amplitudes {
  const double* re;
  const double* im;
  std::size_t stride;
};

class ReducedBlocks {
 public:
  // The times the low-rank route takes side by side.
  static constexpr int lanes = 4;

  // Describes one more sector block of M, rows x cols, element by element in column-major
  // order: each element is the sum of its terms coef * (amplitude at slot of chain sector
  // source), added with add_term and closed with end_element.
  void begin_block(int rows, int cols);
  void add_term(int source, int slot, double coef);
  void end_element();

  // The state at time 0, once every block is described.
  void set_reference(const std::vector<Amplitudes>& reference);

  // The error probabilities at the first `count` times of `chain` into pe[0 .. count).
  void eval(const std::vector<Amplitudes>& chain, int count, double* pe);

  // The block's von Neumann entropy -tr rho ln rho and Renyi-2 entropy -ln tr rho^2 at the
  // first `count` times of `chain`: rho is block diagonal by sector, M M^H in each, so its
  // eigenvalues are those of the sector blocks together (block_entropy.cpp).
  void entropies(const std::vector<Amplitudes>& chain, int count, double* von_neumann,
                 double* renyi2);

 private:
  typedef std::complex<double> cplx;

  struct Block {
    int rows = 0;
    int cols = 0;
    bool low_rank = false;
    bool pure_reference = false;  // rank one: the trace norm by a Lanczos run (rank_one_norms.hpp)
    std::vector<int> offset{0};  // element e of M sums entries offset[e] .. offset[e + 1] - 1
    std::vector<int> source;     // an entry: coef times the amplitude at slot of chain sector source
    std::vector<int> slot;
    std::vector<double> coef;
    AlignedDoubles ref_rho_re, ref_rho_im;  // rho_ref, column-major rows x rows, whole, split
    int ref_rank = 0;
    std::vector<cplx> ref_basis;  // Q, rows x ref_rank, orthonormal
    AlignedDoubles ref_basis_re, ref_basis_im;  // the same, as split parts
    std::vector<cplx> ref_r;      // R_A, ref_rank x ref_rank upper triangular: rho_ref = Q R_A R_A^H Q^H
  };

  // What one time's difference is worked out in; each thread has its own, so the times of a
  // block can be taken in parallel.
  struct Scratch {
    std::vector<cplx> m, rho;
    AlignedDoubles m_re, m_im, r_re, r_im, rho_re, rho_im;
    AlignedDoubles group_re, group_im;  // the differences of a group of times
    AlignedDoubles group_d, group_e;    // the tridiagonals of a task's times
    std::vector<int> group_exponent;
    RankOneScratch rank_one;

    void lower_difference(const Block& b);
    double whole_difference_norm(const Block& b, double s2, int lane);
    // The group of times gathered in m_re, m_im (used <= lanes of them), into group_re and
    // group_im: side by side as reduce_to_tridiagonal_side_by_side takes them, or each at l k^2.
    void low_rank_difference(const Block& b, int used, bool side_by_side);
  };

  void set_reference(Block& b, const std::vector<Amplitudes>& reference);
  static void orthonormalise(Block& b, const std::vector<std::vector<cplx>>& columns);
  static void gather(const Block& b, const std::vector<Amplitudes>& chain, int t,
                     std::vector<cplx>& out);
  // M at times first .. first + used - 1 side by side (see low_rank_difference), as split
  // parts; the lanes from `used` on are zero.
  static void gather(const Block& b, const std::vector<Amplitudes>& chain, int first, int used,
                     AlignedDoubles& re, AlignedDoubles& im);
  // The trace norms of the differences at the first `count` times, into norms.
  void difference_norms(const Block& b, const std::vector<Amplitudes>& chain, int count);
  // The trace norms of a block with a pure reference, into norms.
  void pure_reference_norms(const Block& b, const std::vector<Amplitudes>& chain, int count);
  // work(task, scratch) for tasks 0 .. tasks - 1, on the threads where the block is large
  // enough; the earliest task's exception is thrown after all.
  template <class Work>
  void each_task(const Block& b, int tasks, Work work);

  std::vector<Block> blocks;
  std::vector<Scratch> scratch;
  std::vector<double> norms;
  std::vector<double> tri_d, tri_e;  // the tridiagonals of the times, where reduced one by one
  std::vector<int> tri_exponent;
};

}  // namespace fast

#endif
