// The full-space oracle of the wide-chain tests, checked piece by piece against dense
// Kronecker products of the spin matrices and dense LAPACK decompositions at L = 6 and 8.

#include "support/full_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/oracle.hpp"

namespace {

using namespace testing_support;
namespace fsp = testing_support::full_space;

struct Case {
  const char* name;
  int L;
  fsp::Couplings c;
};

// A generic chain, the isotropic antiferromagnet (a singlet under a threefold level, so the
// multiplicities matter), a ferromagnet in a field, and an Ising chain (diagonal).
const std::vector<Case> cases = {
    {"generic L6", 6, {0.9, 0.4, 0.35}},
    {"generic L8", 8, {0.7, -0.6, 0.55}},
    {"heisenberg L6", 6, {1.0, 1.0, 0.0}},
    {"heisenberg L8", 8, {1.0, 1.0, 0.0}},
    {"ferro field L6", 6, {-1.0, -0.5, 0.2}},
    {"ising L6", 6, {0.0, 1.0, 0.0}},
};

Dense dense_of(const fsp::Sparse& h) {
  Dense m(h.dim);
  for (int r = 0; r < h.dim; ++r)
    for (int k = h.row_start[r]; k < h.row_start[r + 1]; ++k) m(r, h.column[k]) += h.value[k];
  return m;
}

// Eigenvalues and eigenvectors (columns of v) of a dense Hermitian matrix.
struct Decomposition {
  std::vector<double> values;
  Dense v{1};
};
Decomposition decompose(const Dense& h) {
  // zheev wants column-major storage: pass the transpose, whose eigenvectors are the conjugates.
  Dense a(h.dim);
  for (int r = 0; r < h.dim; ++r)
    for (int c = 0; c < h.dim; ++c) a(c, r) = h(r, c);
  const int n = h.dim, lwork = 4 * n;
  std::vector<double> w(n), rwork(3 * n);
  std::vector<cplx> work(lwork);
  int info = 0;
  zheev_("V", "U", &n, a.a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info);
  EXPECT_EQ(info, 0);
  Decomposition d{w, Dense(n)};
  for (int k = 0; k < n; ++k)
    for (int r = 0; r < n; ++r) d.v(r, k) = a(k, r);  // column-major column k = eigenvector k
  return d;
}

TEST(FullSpace, HamiltonianIsTheKroneckerSum) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Dense expected = xxz_chain(tc.L, tc.c.jxy, tc.c.jz, tc.c.hx);
    const Dense got = dense_of(fsp::hamiltonian(tc.L, tc.c));
    double worst = 0.0;
    for (std::size_t i = 0; i < got.a.size(); ++i) worst = std::max(worst, std::abs(got.a[i] - expected.a[i]));
    EXPECT_LT(worst, 1e-15);
  }
}

TEST(FullSpace, LowestLevelsKeepTheirMultiplicity) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::vector<double> all = decompose(xxz_chain(tc.L, tc.c.jxy, tc.c.jz, tc.c.hx)).values;
    const std::vector<double> got = fsp::lowest_levels(fsp::hamiltonian(tc.L, tc.c), 5);
    ASSERT_EQ(got.size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], all[k], 1e-10) << "level " << k;
  }
}

TEST(FullSpace, GroundStateIsTheDenseOneUpToAPhase) {
  for (const Case& tc : {cases[0], cases[1], cases[4]}) {
    SCOPED_TRACE(tc.name);
    const Decomposition d = decompose(xxz_chain(tc.L, tc.c.jxy, tc.c.jz, tc.c.hx));
    ASSERT_GT(d.values[1] - d.values[0], 1e-3) << "the case needs a simple ground level";
    const std::vector<cplx> psi = fsp::ground_state(fsp::hamiltonian(tc.L, tc.c));
    cplx overlap = 0.0;
    for (int i = 0; i < d.v.dim; ++i) overlap += std::conj(d.v(i, 0)) * psi[i];
    EXPECT_NEAR(std::abs(overlap), 1.0, 1e-12);
  }
}

TEST(FullSpace, IsingGroundStateIsTheLowestPositionNeelState) {
  const std::vector<cplx> psi = fsp::ground_state(fsp::hamiltonian(6, {0.0, 1.0, 0.0}));
  EXPECT_EQ(std::abs(psi[0b010101]), 1.0);  // even sites up
  const std::vector<cplx> ferro = fsp::ground_state(fsp::hamiltonian(6, {0.0, -2.0, 0.0}));
  EXPECT_EQ(std::abs(ferro[0]), 1.0);  // all down
}

// exp(-i H t) psi against V exp(-i Lambda t) V^H psi from the dense decomposition, at times
// short and long against the Krylov step.
TEST(FullSpace, EvolutionMatchesTheDenseExponential) {
  for (const Case& tc : {cases[1], cases[3]}) {
    SCOPED_TRACE(tc.name);
    const Decomposition d = decompose(xxz_chain(tc.L, tc.c.jxy, tc.c.jz, tc.c.hx));
    const fsp::Sparse h = fsp::hamiltonian(tc.L, tc.c);
    const std::vector<cplx> start = random_state(h.dim, 5);
    for (const double t : {0.01, 0.5, 10.0, 50.37}) {
      std::vector<cplx> expected(h.dim, 0.0);
      for (int k = 0; k < h.dim; ++k) {
        cplx projection = 0.0;
        for (int i = 0; i < h.dim; ++i) projection += std::conj(d.v(i, k)) * start[i];
        projection *= std::exp(cplx(0.0, -d.values[k] * t));
        for (int i = 0; i < h.dim; ++i) expected[i] += projection * d.v(i, k);
      }
      std::vector<cplx> psi = start;
      fsp::evolve(h, psi, t);
      double worst = 0.0;
      for (int i = 0; i < h.dim; ++i) worst = std::max(worst, std::abs(psi[i] - expected[i]));
      EXPECT_LT(worst, 1e-10) << "t = " << t;
    }
  }
}

// Tr(rho O) = <psi| O on the block sites |psi> for random product operators O: fixes which
// bits are the block, their order and the orientation of the conjugation.
TEST(FullSpace, ReducedBlockReproducesBlockExpectations) {
  struct Block {
    int L, n;
  };
  std::mt19937 gen(11);
  std::normal_distribution<double> normal;
  auto random_op = [&] {
    Dense m(2);
    for (cplx& x : m.a) x = cplx(normal(gen), normal(gen));
    return m;
  };
  for (const Block b : {Block{6, 1}, Block{6, 2}, Block{6, 3}, Block{7, 4}, Block{8, 5}}) {
    SCOPED_TRACE("L " + std::to_string(b.L) + " n " + std::to_string(b.n));
    const std::vector<cplx> psi = random_state(1 << b.L, 3);
    const Dense rho = fsp::reduced_block(b.L, b.n, psi);
    for (int trial = 0; trial < 3; ++trial) {
      std::map<int, Dense> ops;
      Dense on_block = identity(1);
      const int a = fsp::block_start(b.L, b.n);
      for (int k = b.n - 1; k >= 0; --k) {
        ops.emplace(a + k, random_op());
        on_block = kron(on_block, ops.at(a + k));
      }
      const std::vector<cplx> o_psi = testing_support::apply(on_sites(b.L, ops), psi);
      cplx expected = 0.0, got = 0.0;
      for (std::size_t i = 0; i < psi.size(); ++i) expected += std::conj(psi[i]) * o_psi[i];
      for (int i = 0; i < rho.dim; ++i)
        for (int j = 0; j < rho.dim; ++j) got += rho(i, j) * on_block(j, i);
      EXPECT_LT(std::abs(got - expected), 1e-12 * std::max(1.0, std::abs(expected)));
    }
  }
}

// The trace norm of U diag(lambda) U^H with a unitary from a dense decomposition.
TEST(FullSpace, TraceNormIsTheSumOfAbsoluteEigenvalues) {
  const Decomposition d = decompose(xxz_chain(3, 0.8, -0.3, 0.4));
  const std::vector<double> lambda = {0.5, -0.25, 0.0, 1e-3, -0.125, 0.0625, -2.0, 0.0};
  Dense a(8);
  for (int k = 0; k < 8; ++k)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) a(r, c) += d.v(r, k) * lambda[k] * std::conj(d.v(c, k));
  EXPECT_NEAR(fsp::trace_norm(a), 2.9385, 1e-13);
  EXPECT_NEAR(fsp::error_probability(a, a), 0.5, 1e-15);
}

}  // namespace
