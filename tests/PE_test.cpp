/*
 * Checks the steps from a quench to an error probability: evolution of a state in the eigenbasis,
 * the merging of subsystem and traced bits into a full position, the reduced density matrix, and
 * the probability derived from a trace norm. The Evolution fixture diagonalises a small chain
 * before each of its tests, and helper templates build the basis and the PE object for one call.
 * Expected values come from closed forms or from the dense constructions in testing_support. In a
 * site pattern a set bit marks a traced site and a clear bit a subsystem site.
 */
#include "PE.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Hamiltonian.hpp"
#include "support/console.hpp"
#include "support/oracle.hpp"

namespace {

using testing_support::console_of;
using testing_support::quietly;

using testing_support::cplx;
using testing_support::Dense;
using testing_support::random_state;

const cplx I(0.0, 1.0);

state to_state(const std::vector<cplx>& v) { return state(v.data(), static_cast<int>(v.size())); }

// The bits of k are the spins of the single configuration that carries the whole amplitude; k must
// lie below dim.
state basis_state(int dim, int k) {
  state s(dim, 0.0);
  s[k] = 1.0;
  return s;
}

// std::norm is already the squared modulus, so this is the squared length of the state, without a
// root.
double norm2(const state& s) {
  double sum = 0.0;
  for (const cplx& x : s) sum += std::norm(x);
  return sum;
}

// The loop runs over a, so b must be at least as long. A common phase counts as a difference here,
// unlike in the error probability.
double distance(const state& a, const state& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::norm(a[i] - b[i]);
  return std::sqrt(sum);
}

// ---------------------------------------------------------------------------------------
// Time evolution

// The diagonalised chain of four sites with couplings that leave no symmetry to hide behind.
class Evolution : public testing::Test {
 protected:
  static constexpr int L = 4;
  // Must stay 2^L: it sizes the energies and the initial state that are used together with the 16
  // x 16 eigenvector matrix.
  static constexpr int dim = 16;
  static constexpr double Jxy = 0.8, Jz = -0.55, hx = 0.3;

  void SetUp() override {
    SimpleBasis<L> basis = quietly<SimpleBasis<L>>();
    Hamiltonian<L, SimpleBasis<L>> h({{"Jxy", Jxy}, {"Jz", Jz}, {"hx", hx}}, basis);
    // Diagonalize writes through a bare pointer, so the energies need their full length
    // beforehand.
    energies = tensorvector<double>(dim, 0.0);
    // The call overwrites h with its eigenvectors, one per column, so from here on h is no longer
    // the Hamiltonian. A status other than 0 ends SetUp, and the test body is then not run.
    ASSERT_EQ(h.Diagonalize<HERMITIAN>(energies.data(), true), 0);
    V = h;
  }

  state evolved(const state& psi, double T) {
    // evolve works on a copy, which keeps the caller's state, often the shared psi0, unchanged.
    state initial(psi);
    return evolve(initial, V, energies, T);
  }

  // Column k belongs to energies[k]; the two must be used as a pair.
  mtx V;
  tensorvector<double> energies;
  // The fixed seed makes each run start from the same state.
  const state psi0 = to_state(random_state(dim, 7));
};

TEST_F(Evolution, TimeZeroGivesTheInitialStateAndTheNormIsKept) {
  EXPECT_LT(distance(evolved(psi0, 0.0), psi0), 1e-13);
  for (double T : {0.01, 0.37, 5.0, 99.99, 1234.5})
    EXPECT_NEAR(norm2(evolved(psi0, T)), 1.0, 1e-12) << "T = " << T;
}

TEST_F(Evolution, CoefficientsOfAnEigenvectorAreAUnitVector) {
  for (int j = 0; j < dim; ++j) {
    state u = V.column(j);
    // Column j expanded in the columns of V has coefficient 1 at j and 0 elsewhere, which checks
    // orthonormality as well as the expansion.
    const state c = coefficients(V, u);
    ASSERT_EQ(c.size(), std::size_t(dim));
    for (int k = 0; k < dim; ++k) EXPECT_LT(std::abs(c[k] - (k == j ? 1.0 : 0.0)), 1e-12);
  }
  state psi(psi0);
  // An orthonormal eigenbasis keeps the norm, so the squared coefficients add up to that of psi0,
  // which is 1.
  EXPECT_NEAR(norm2(coefficients(V, psi)), 1.0, 1e-12);
}

TEST_F(Evolution, AnEigenvectorTurnsClockwiseByItsEnergy) {
  const double T = 2.3;
  for (int j = 0; j < dim; ++j) {
    const state u = V.column(j);
    const state got = evolved(u, T);
    // An eigenvector evolves by the factor exp(-i E T) alone, so its components are compared one
    // by one, phase included.
    const cplx phase = std::exp(-I * energies[j] * T);
    for (int i = 0; i < dim; ++i) EXPECT_LT(std::abs(got[i] - phase * u[i]), 1e-12) << j;
  }
}

// i d/dT psi = H psi, with H built from Kronecker products and the derivative by central
// differences: the wrong sign of the phase would miss by 2 |H psi|.
TEST_F(Evolution, SolvesTheSchroedingerEquation) {
  const Dense H = testing_support::xxz_chain(L, Jxy, Jz, hx);
  // The error of a central difference shrinks with h^2, about 1e-8 here, while rounding grows as 1
  // / h, about 1e-12; both stay below the bound of 1e-6. At T = 0 the earlier state lies at a
  // negative time, which the evolution formula allows.
  const double h = 1e-4;
  for (double T : {0.0, 0.9, 17.0}) {
    const state before = evolved(psi0, T - h), now = evolved(psi0, T), after = evolved(psi0, T + h);
    const std::vector<cplx> Hpsi = testing_support::apply(H, {now.begin(), now.end()});
    double miss = 0.0, scale = 0.0;
    for (int i = 0; i < dim; ++i) {
      const cplx i_dpsi = I * (after[i] - before[i]) / (2 * h);
      miss += std::norm(i_dpsi - Hpsi[i]);
      scale += std::norm(Hpsi[i]);
    }
    EXPECT_LT(std::sqrt(miss), 1e-6) << "T = " << T;
    // Guards the comparison above: if H psi were nearly zero, a wrong sign would pass too.
    EXPECT_GT(std::sqrt(scale), 0.1);
  }
}

// H = g sigma_x on one spin: psi(T) = (cos gT, -i sin gT) from psi(0) = (1, 0).
TEST(EvolveTwoLevel, RabiOscillationHasTheNegativeSign) {
  const double g = 0.7, r = 1 / std::sqrt(2.0);
  mtx V(2, 2);
  V(0, 0) = r;  // eigenvalue -g
  V(1, 0) = -r;
  V(0, 1) = r;  // eigenvalue +g
  V(1, 1) = r;
  tensorvector<double> E(2, 0.0);
  // The order has to match the columns of V: -g for (r, -r) and +g for (r, r).
  E[0] = -g;
  E[1] = g;
  for (double T : {0.0, 0.4, 1.0, 3.0}) {
    state initial = basis_state(2, 0);
    const state got = evolve(initial, V, E, T);
    EXPECT_LT(std::abs(got[0] - std::cos(g * T)), 1e-14) << T;
    EXPECT_LT(std::abs(got[1] - (-I * std::sin(g * T))), 1e-14) << T;
  }
}

// n counts the subsystem sites, so the pattern must have L - n set bits. The basis is declared
// before the PE object built from it and therefore outlives it.
template <int L, int n>
double error_probability(const std::bitset<L>& pattern, const state& a, const state& b) {
  SimpleBasis<L> basis = quietly<SimpleBasis<L>>();
  PE<L, n, SimpleBasis<L>> pe = quietly<PE<L, n, SimpleBasis<L>>>(pattern, basis);
  return pe.eval(a, b);
}

TEST_F(Evolution, ShiftingEveryEnergyOnlyTurnsACommonPhase) {
  const double c = 3.7, T = 1.9;
  tensorvector<double> shifted(energies);
  for (double& e : shifted) e += c;
  state initial(psi0);
  const state plain = evolve(initial, V, energies, T);
  const state moved = evolve(initial, V, shifted, T);
  // Adding c to each energy multiplies each term of the expansion by the same exp(-i c T), which
  // can be taken out of the sum.
  const cplx phase = std::exp(-I * c * T);
  for (int i = 0; i < dim; ++i) EXPECT_LT(std::abs(moved[i] - phase * plain[i]), 1e-12);

  const std::bitset<L> pattern("1101");
  // A density matrix holds products of one amplitude with the conjugate of another, in which a
  // common phase cancels.
  EXPECT_NEAR((error_probability<L, 1>(pattern, psi0, moved)),
              (error_probability<L, 1>(pattern, psi0, plain)), 1e-12);
}

// ---------------------------------------------------------------------------------------
// Bit strings of the subsystem and the traced sites

TEST(Merge, FillsTracedAndSubsystemSitesFromTheLowestUp) {
  // Pattern 1101 traces sites 0, 2 and 3, which take the bits 0, 1, 0 of 010 from the lowest up;
  // site 1 takes the subsystem bit 1. Read from site 3 down, that is 0110.
  EXPECT_EQ((merge<1, 3>(std::bitset<4>("1101"), std::bitset<1>("1"), std::bitset<3>("010"))),
            std::bitset<4>("0110"));
  EXPECT_EQ((merge<2, 4>(std::bitset<6>("110011"), std::bitset<2>("11"), std::bitset<4>("1010"))),
            std::bitset<6>("101110"));
  // Subsystem bits land in order too: sites 1 and 4 take bits 0 and 1.
  EXPECT_EQ((merge<2, 4>(std::bitset<6>("101101"), std::bitset<2>("01"), std::bitset<4>("0000"))),
            std::bitset<6>("000010"));
}

TEST(Merge, SubsystemSiteOnePairsWithTheFullPositionsInTracedOrder) {
  const std::bitset<4> pattern("1101");
  // Site 1 has the value 2, so the first row lists the positions with that bit clear and the
  // second those with it set. For t = 3 the traced sites 0 and 2 are up: 1 + 4 = 5, or 7 with the
  // subsystem spin up.
  const std::vector<unsigned long> expected[2] = {{0, 1, 4, 5, 8, 9, 12, 13},
                                                  {2, 3, 6, 7, 10, 11, 14, 15}};
  for (unsigned long a = 0; a < 2; ++a) {
    std::vector<unsigned long> got;
    for (unsigned long t = 0; t < 8; ++t)
      got.push_back(merge<1, 3>(pattern, std::bitset<1>(a), std::bitset<3>(t)).to_ulong());
    EXPECT_EQ(got, expected[a]) << "subsystem value " << a;
  }
}

// ---------------------------------------------------------------------------------------
// Reduced density matrices

template <int L, int n>
mtx reduced(const std::bitset<L>& pattern, const state& psi) {
  SimpleBasis<L> basis = quietly<SimpleBasis<L>>();
  const PE<L, n, SimpleBasis<L>> pe = quietly<PE<L, n, SimpleBasis<L>>>(pattern, basis);
  return pe.partialDM(psi);
}

// Site 0 is the subsystem and the state is (1, i) / sqrt(2) on it. Element (0, 1) is psi(1) times
// conj psi(0), which is i / 2; the imaginary value shows a swapped index order, which a real state
// would hide.
TEST(PartialDM, ElementLRSumsPsiRTimesConjPsiL) {
  const double r = 1 / std::sqrt(2.0);
  state psi(4, 0.0);
  psi[0] = r;
  psi[1] = I * r;
  const mtx dm = reduced<2, 1>(std::bitset<2>("10"), psi);
  EXPECT_LT(std::abs(dm(0, 0) - 0.5), 1e-15);
  EXPECT_LT(std::abs(dm(1, 1) - 0.5), 1e-15);
  EXPECT_LT(std::abs(dm(0, 1) - 0.5 * I), 1e-15);
  EXPECT_LT(std::abs(dm(1, 0) + 0.5 * I), 1e-15);
}

// The matrix is the transpose of the usual reduced matrix; its trace is the squared norm.
template <int L, int n>
void expect_transpose_of_explicit_trace(const char* pattern_bits, unsigned seed) {
  const std::bitset<L> pattern(pattern_bits);
  state psi = to_state(random_state(1 << L, seed));
  for (cplx& x : psi) x *= 1.7;  // not normalised, so the trace has something to show
  const mtx dm = reduced<L, n>(pattern, psi);
  const Dense rho = testing_support::partial_trace(psi, L, pattern.to_ulong());
  ASSERT_EQ(dm.rows(), 1 << n);
  ASSERT_EQ(dm.cols(), 1 << n);
  cplx trace = 0.0;
  // Each element is compared with its mirrored partner in rho, and then with its own conjugate
  // partner, since the matrix must also be Hermitian.
  for (int l = 0; l < rho.dim; ++l) {
    trace += dm(l, l);
    for (int r = 0; r < rho.dim; ++r) {
      EXPECT_LT(std::abs(dm(l, r) - rho(r, l)), 1e-13)
          << pattern << " at (" << l << ", " << r << ")";
      EXPECT_LT(std::abs(dm(l, r) - std::conj(dm(r, l))), 1e-15) << pattern;
    }
  }
  // The factor 1.7 makes both sides 1.7^2 = 2.89 for a normalised random state.
  EXPECT_LT(std::abs(trace - norm2(psi)), 1e-12) << pattern;
}

// The patterns put the subsystem at either end, in the middle and on scattered sites. The last one
// traces only site 2 and keeps five sites, so the subsystem is larger than the rest.
TEST(PartialDM, IsTheTransposeOfAnExplicitPartialTrace) {
  expect_transpose_of_explicit_trace<2, 1>("10", 1);
  expect_transpose_of_explicit_trace<2, 1>("01", 2);
  expect_transpose_of_explicit_trace<4, 1>("1101", 3);
  expect_transpose_of_explicit_trace<4, 1>("0111", 4);
  expect_transpose_of_explicit_trace<4, 2>("1001", 5);
  expect_transpose_of_explicit_trace<6, 2>("110011", 6);
  expect_transpose_of_explicit_trace<6, 2>("011011", 7);  // scattered subsystem sites 2 and 5
  expect_transpose_of_explicit_trace<6, 3>("100110", 8);
  expect_transpose_of_explicit_trace<6, 5>("000100", 9);
}

// ---------------------------------------------------------------------------------------
// Error probability

TEST(PE, ConstructorPrintsTheTracedBasisFirst) {
  // Built outside the capture, so its own line about 16 states is not part of the expected text.
  // Three traced sites then give 8 states and one subsystem site gives 2.
  SimpleBasis<4> basis = quietly<SimpleBasis<4>>();
  EXPECT_EQ(console_of([&] { const PE<4, 1, SimpleBasis<4>> pe(std::bitset<4>("1101"), basis); }),
            "Basis has 8 states.\nBasis has 2 states.\n");
}

TEST(PE, TwoSitesTellApartOnlyWhatTheSubsystemSees) {
  const std::bitset<2> pattern("10");
  const state down = basis_state(4, 0);
  // Site 0 is the subsystem. Position 1 differs from 0 there, so the states can be told apart
  // perfectly; position 2 differs only at the traced site 1, which leaves a pure guess.
  EXPECT_EQ((error_probability<2, 1>(pattern, down, down)), 0.5);
  EXPECT_NEAR((error_probability<2, 1>(pattern, down, basis_state(4, 1))), 0.0, 1e-15);
  EXPECT_NEAR((error_probability<2, 1>(pattern, down, basis_state(4, 2))), 0.5, 1e-15);
}

TEST(PE, EqualStatesAndPhaseFactorsGiveOneHalf) {
  const state a = to_state(random_state(64, 11));
  const state b = to_state(random_state(64, 12));
  const std::bitset<6> pattern("110011");
  const double plain = error_probability<6, 2>(pattern, a, b);
  // Makes sure the two states really are distinguishable; otherwise the phase checks below would
  // compare one half with one half.
  EXPECT_LT(plain, 0.5 - 1e-3);
  EXPECT_NEAR((error_probability<6, 2>(pattern, a, a)), 0.5, 1e-14);

  const cplx phase = std::exp(I * 2.1);
  state a_turned(a), b_turned(b);
  for (cplx& x : a_turned) x *= phase;
  // A different phase from that of a_turned, so that the two states do not merely share one.
  for (cplx& x : b_turned) x *= std::conj(phase) * I;
  EXPECT_NEAR((error_probability<6, 2>(pattern, a, a_turned)), 0.5, 1e-14);
  EXPECT_NEAR((error_probability<6, 2>(pattern, a_turned, b)), plain, 1e-14);
  EXPECT_NEAR((error_probability<6, 2>(pattern, a, b_turned)), plain, 1e-14);
}

// One subsystem site: the eigenvalues of the 2 x 2 Hermitian difference in closed form,
// m/2 +- sqrt(((p - q)/2)^2 + |o|^2) for [[p, o], [conj o, q]] with m = p + q.
TEST(PE, MatchesTheTraceNormOfExplicitlyReducedStates) {
  const std::bitset<4> pattern("1101");
  for (unsigned seed : {21u, 22u, 23u}) {
    const state a = to_state(random_state(16, seed));
    const state b = to_state(random_state(16, seed + 100));
    const Dense ra = testing_support::partial_trace(a, 4, pattern.to_ulong());
    const Dense rb = testing_support::partial_trace(b, 4, pattern.to_ulong());
    const double p = (ra(0, 0) - rb(0, 0)).real(), q = (ra(1, 1) - rb(1, 1)).real();
    // The reduced matrix of PE is the transpose of this one, but only the modulus of o enters, so
    // the convention does not matter here.
    const cplx o = ra(0, 1) - rb(0, 1);
    const double mid = (p + q) / 2, half_gap = std::sqrt((p - q) * (p - q) / 4 + std::norm(o));
    // The trace norm of a Hermitian matrix is the sum of the moduli of its eigenvalues, mid +
    // half_gap and mid - half_gap.
    const double trace_norm = std::abs(mid + half_gap) + std::abs(mid - half_gap);
    EXPECT_NEAR((error_probability<4, 1>(pattern, a, b)), 0.5 - 0.25 * trace_norm, 1e-14) << seed;
  }
}

}  // namespace

// Both routes turn a trace norm into a row through this clamp. Rounding noise just outside
// [0, 1/2] is folded back; a value further out or not finite is a fault and must not reach the
// table as an ordinary number.
TEST(ErrorProbabilityClamp, FoldsOnlyRoundingNoiseBackIntoTheRange) {
  struct Case {
    double pe, expected;
  };
  // The tolerance is tested from both sides: 1e-12 outside the range is folded back, 2e-12 in the
  // list of faults is not. A tiny value inside the range, such as 1e-300, must come through
  // unchanged.
  const Case kept[] = {{0.0, 0.0},     {0.5, 0.5},           {0.25, 0.25},
                       {-3e-15, 0.0},  {-1e-12, 0.0},        {0.5 + 4e-15, 0.5},
                       {0.5 + 1e-12, 0.5}, {1e-300, 1e-300}};
  for (const Case& c : kept) EXPECT_EQ(clamp_error_probability(c.pe), c.expected) << c.pe;
  // NaN needs its own case because each ordering comparison with it is false, so a plain range
  // test can let it through.
  const double faults[] = {-2e-12, 0.5 + 2e-12, -1.0, 1.0, double(NAN), double(INFINITY),
                           -double(INFINITY)};
  for (const double pe : faults) {
    try {
      clamp_error_probability(pe);
      // Reached only when nothing was thrown; it records the failure and lets the remaining values
      // run.
      ADD_FAILURE() << pe << " was clamped";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("error probability"), std::string::npos) << e.what();
    }
  }
  // A trace norm of 2 (orthogonal states) gives 0, of 0 (equal states) 1/2.
  EXPECT_EQ(error_probability(2.0 + 1e-14), 0.0);
  // A single number selects the ordinary function that takes a trace norm; the template helper
  // above needs L and n and cannot match.
  EXPECT_EQ(error_probability(0.0), 0.5);
  EXPECT_THROW(error_probability(double(NAN)), std::runtime_error);
}
