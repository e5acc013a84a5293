#ifndef QUENCH_FAST_RANK_ONE_NORMS_HPP
#define QUENCH_FAST_RANK_ONE_NORMS_HPP

// The trace norm of D = s2 u u^H - M M^H, a pure reference state against an evolved reduced
// matrix, for four times side by side, without forming D. D has at most one positive
// eigenvalue (a rank-one matrix minus a positive semi-definite one), and its eigenvector
// (lambda + M M^H)^-1 u lies in the Krylov space of M M^H from u, so
// |D|_1 = 2 lambda - tr D comes from a Lanczos run on M M^H started at u: in its basis D is
// s2 e1 e1^T - T, with T the run's tridiagonal matrix. Since every other eigenvalue of D is at
// most zero, a Ritz value theta > 0 with residual r bounds lambda by theta <= lambda <=
// theta + r^2 / theta (Kato and Temple), and the run stops once r^2 / theta is below rounding,
// which for the times of a quench is after a handful of products instead of a reduction of
// the whole matrix. Everything is reorthogonalised twice against the whole basis, so the
// Ritz values are those of an orthonormal basis to rounding, however long a run is.

#include <cstddef>
#include <vector>

#include "fast/aligned.hpp"

namespace fast {

struct RankOneScratch {
  AlignedDoubles basis_re, basis_im, work, z, tridiagonal;
};

// A run that has not converged after this many steps is handed back: where D has no positive
// eigenvalue, or one far below the rest, no bound stops it before the Krylov space is whole,
// and a whole run with its reorthogonalisation costs more than reducing D (the runs of a
// quench stop after 5 to 7).
constexpr std::size_t rank_one_steps_at_most = 16;

// u: unit vector, rows long, split parts; m_re, m_im: M (rows x cols, column-major) at four
// times side by side, element e of time l at e * 4 + l. norms[l] receives |D_l|_1 for every lane
// whose run finished; returns the lanes whose run was handed back, bit l for lane l.
int rank_one_norms(int rows, int cols, const double* u_re, const double* u_im, double s2,
                   const double* m_re, const double* m_im, RankOneScratch& scratch,
                   double* norms);

}  // namespace fast

#endif
