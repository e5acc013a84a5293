#ifndef QUENCH_FAST_DENSE_LEVELS_HPP
#define QUENCH_FAST_DENSE_LEVELS_HPP

// The lowest levels of a dense symmetric block, as LAPACK's dsyevr finds a few of them: the
// reduction to tridiagonal form, bisection on Sturm counts, inverse iteration and the reflectors
// applied back. The bisection is our own: LAPACK's takes one level at a time, and each Sturm
// count is a chain of divisions that waits on the one before, a fifth of the whole solve at
// 272 rows; here the counts of eight levels run side by side. Vectors are found only for the
// levels asked for (the caller keeps the ground level's alone).

#include <vector>

namespace fast {

// The count lowest eigenvalues of the symmetric dim x dim block a (column-major; its upper
// triangle is read and the whole block destroyed) into values, ascending, and orthonormal
// eigenvectors of the first `vectors` of them into z (dim x vectors, column-major).
// 0 < count <= dim, 0 <= vectors <= count. Returns 0; not_finite, leaving values and z as they
// were, when an entry of the upper triangle is not a finite number; or LAPACK's info of the
// step that failed.
constexpr int not_finite = -1000;
int lowest_symmetric_pairs(double* a, int dim, int count, int vectors, double* values, double* z);

// The lowest levels of the symmetric tridiagonal matrix with diagonal d[0 .. n) and
// off-diagonal e[0 .. n - 1), all finite, split into diagonal blocks where an off-diagonal is
// negligible against its two diagonal neighbours (as LAPACK's bisection splits them).
struct TridiagonalLevels {
  std::vector<double> values;  // ascending, each to the width of rounding
  std::vector<int> block;      // per value: the block holding it, numbered from 1
  std::vector<int> block_ends; // per block: its last row, numbered from 1
};
TridiagonalLevels lowest_tridiagonal_levels(int n, const double* d, const double* e, int count);

}  // namespace fast

#endif
