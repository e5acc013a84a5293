/*
 * Pins the matrix of an open spin chain with the couplings Jxy, Jz and hx in three ways: entries
 * worked by hand, an independent construction from Kronecker products, and structural properties
 * such as symmetry. chain_matrix builds the matrix for one length and one parameter map, and
 * for_each_length repeats a check over several lengths. Row and column numbers are spin
 * configurations with bit s for site s, so expected elements follow from bit operations on the
 * indices.
 */
#include "Hamiltonian.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/console.hpp"
#include "support/oracle.hpp"

namespace {

using testing_support::console_of;
using testing_support::quietly;

using testing_support::cplx;
using testing_support::Dense;
typedef std::map<std::string, double> parameters;
typedef tensormatrix<std::complex<double>> matrix;

template <int L>
matrix chain_matrix(const parameters& parms) {
  SimpleBasis<L> basis = quietly<SimpleBasis<L>>();
  Hamiltonian<L, SimpleBasis<L>> h(parms, basis);
  return h;  // the basis dies here; the returned copy is a plain matrix
}

// Calls f(std::integral_constant<int, L>) for every chain length whose dense matrix a unit
// test can afford.
template <class F>
void for_each_length(F f) {
  // The length travels as a type because L is a template argument. L = 8 already means 256 x 256 =
  // 65536 complex entries.
  f(std::integral_constant<int, 2>());
  f(std::integral_constant<int, 4>());
  f(std::integral_constant<int, 6>());
  f(std::integral_constant<int, 8>());
}

TEST(SpinMatrices, ObeyTheSpinAlgebraWithUpAtIndexOne) {
  // The test's own route is only as good as its spin matrices: [Sx, Sy] = i Sz and
  // Sz |up> = +1/2 |up>.
  using namespace testing_support;
  Dense commutator = product(spin_x(), spin_y());
  add_scaled(commutator, product(spin_y(), spin_x()), -1.0);
  const Dense sz = spin_z();
  // The entries are products of halves, which are exact in binary, so no tolerance is needed.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(commutator(r, c), cplx(0.0, 1.0) * sz(r, c));
  EXPECT_EQ(sz(1, 1), 0.5);
}

// The two-site table: rows are bras, columns kets, positions 00, 01, 10, 11.
TEST(Hamiltonian, TwoSitesGiveTheWorkedMatrix) {
  struct Case {
    double Jz, Jxy, hx;
  };
  // The second case makes every entry that is not 0 equal to +-1.
  for (const Case& p : {Case{1.3, -0.7, 0.9}, Case{4.0, 2.0, 2.0}}) {
    // z belongs to a bond with equal spins and -z to one with differing spins, x exchanges 01 and
    // 10, f flips a single site. The first case gives z = 0.325, x = -0.35 and f = 0.45.
    const double z = p.Jz / 4, x = p.Jxy / 2, f = p.hx / 2;
    const double expected[4][4] = {{z, f, f, 0}, {f, -z, x, f}, {f, x, -z, f}, {0, f, f, z}};
    const matrix h = chain_matrix<2>({{"Jz", p.Jz}, {"Jxy", p.Jxy}, {"hx", p.hx}});
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(h(r, c), cplx(expected[r][c], 0.0)) << "Jz = " << p.Jz << " at " << r << c;
  }
}

TEST(Hamiltonian, MatchesTheKroneckerProductChain) {
  struct Case {
    double Jxy, Jz, hx;
  };
  // First all three couplings at once, then each one alone, so that a failure points to its term,
  // and last all of them equal.
  const Case cases[] = {{0.7, -1.3, 0.45}, {-1.1, 0.0, 0.0}, {0.0, 2.5, 0.0}, {0.0, 0.0, -0.8},
                        {1.0, 1.0, 1.0}};
  for_each_length([&](auto length) {
    constexpr int L = decltype(length)::value;
    for (const Case& p : cases) {
      const matrix h = chain_matrix<L>({{"Jxy", p.Jxy}, {"Jz", p.Jz}, {"hx", p.hx}});
      const Dense ref = testing_support::xxz_chain(L, p.Jxy, p.Jz, p.hx);
      // ASSERT returns from the lambda, so the first wrong element ends this length without
      // thousands of further reports, and the next length still runs.
      for (int r = 0; r < ref.dim; ++r)
        for (int c = 0; c < ref.dim; ++c)
          ASSERT_LT(std::abs(h(r, c) - ref(r, c)), 1e-13)
              << "L = " << L << ", Jxy = " << p.Jxy << ", Jz = " << p.Jz << ", hx = " << p.hx
              << " at (" << r << ", " << c << ")";
    }
  });
}

TEST(Hamiltonian, IsingOnlyIsDiagonalWithOneQuarterPerBond) {
  const matrix h = chain_matrix<4>({{"Jz", 1.0}});
  EXPECT_EQ(h(0, 0), cplx(0.75, 0.0));   // all down: three equal bonds
  EXPECT_EQ(h(5, 5), cplx(-0.75, 0.0));  // sites 0 and 2 up: three differing bonds
  EXPECT_EQ(h(15, 15), cplx(0.75, 0.0));
  EXPECT_EQ(h(1, 1), cplx(0.25, 0.0));  // only bond (0, 1) differs
  EXPECT_EQ(h(8, 8), cplx(0.25, 0.0));  // only bond (2, 3) differs, none closes the ring
  // 9 is 1001: bonds (0, 1) and (2, 3) differ and (1, 2) is equal, so -1/4 + 1/4 - 1/4 = -1/4.
  EXPECT_EQ(h(9, 9), cplx(-0.25, 0.0));
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      if (r != c) {
        EXPECT_EQ(h(r, c), cplx(0.0, 0.0)) << r << ", " << c;
      }
}

TEST(Hamiltonian, ExchangeOnlyJoinsNeighboursAndNeverTheEnds) {
  for_each_length([](auto length) {
    constexpr int L = decltype(length)::value;
    const int dim = 1 << L;
    const matrix h = chain_matrix<L>({{"Jxy", 3.0}});
    // Columns 0 and dim - 1 are all down and all up: no neighbours differ, so the exchange has
    // nothing to swap.
    for (int r = 0; r < dim; ++r) {
      EXPECT_EQ(h(r, 0), cplx(0.0, 0.0)) << "L = " << L;
      EXPECT_EQ(h(r, dim - 1), cplx(0.0, 0.0)) << "L = " << L;
    }
    if (L < 4) return;  // with two sites the ends are neighbours
    const int ends = 1 | (1 << (L - 1));
    // Where the end spins differ, k ^ ends swaps them. For L = 4 the mask is 9 and k = 1 leads to
    // 8, an element that only a bond closing the ring would fill.
    for (int k = 0; k < dim; ++k)
      if (((k & 1) != 0) != ((k >> (L - 1) & 1) != 0)) {
        EXPECT_EQ(h(k ^ ends, k), cplx(0.0, 0.0)) << "L = " << L << ", k = " << k;
      }
  });
}

TEST(Hamiltonian, FieldOnlyFlipsExactlyOneSite) {
  for_each_length([](auto length) {
    constexpr int L = decltype(length)::value;
    const int dim = 1 << L;
    const matrix h = chain_matrix<L>({{"hx", -0.6}});
    for (int c = 0; c < dim; ++c) {
      std::vector<cplx> expected(dim);
      // Each s gives a different row, so a column holds exactly L entries of hx / 2. Halving -0.6
      // is exact in binary, which allows the comparison by equality.
      for (int s = 0; s < L; ++s) expected[c ^ (1 << s)] = -0.3;
      for (int r = 0; r < dim; ++r)
        ASSERT_EQ(h(r, c), expected[r]) << "L = " << L << " at (" << r << ", " << c << ")";
    }
  });
}

TEST(Hamiltonian, AbsentKeysGiveTheZeroMatrix) {
  // One map is empty, the other holds only names the chain does not use; both must act like three
  // zero couplings.
  for (const parameters& parms : {parameters{}, parameters{{"Jx", 1.0}, {"hz", 2.0}}}) {
    const matrix h = chain_matrix<4>(parms);
    ASSERT_EQ(h.rows(), 16);
    ASSERT_EQ(h.cols(), 16);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) EXPECT_EQ(h(r, c), cplx(0.0, 0.0));
  }
}

// Diagonalize returns eigenvectors of the transpose of its input. They are eigenvectors of the
// chain itself only because the matrix is real and symmetric.
TEST(Hamiltonian, IsRealAndSymmetric) {
  for_each_length([](auto length) {
    constexpr int L = decltype(length)::value;
    const matrix h = chain_matrix<L>({{"Jxy", 0.35}, {"Jz", -2.1}, {"hx", 1.7}});
    ASSERT_EQ(h.rows(), 1 << L);
    ASSERT_EQ(h.cols(), 1 << L);
    for (int r = 0; r < h.rows(); ++r)
      for (int c = 0; c < h.cols(); ++c) {
        ASSERT_EQ(h(r, c).imag(), 0.0) << "L = " << L;
        ASSERT_EQ(h(r, c), h(c, r)) << "L = " << L;
      }
  });
}

}  // namespace
