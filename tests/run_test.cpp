// The run interface against calculations written here: the whole 2^L space, its Hamiltonian
// from Kronecker products of single-site spin matrices, the evolution exact at every time from
// the Hamiltonian's eigen-decomposition, the reduced matrix of a block by plain loops, every
// quantity from its definition. And what the interface promises beyond numbers: the same bits
// twice, from two threads and over a row range; its refusals before any result; its stop.

#include "fast/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/full_space.hpp"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info);

namespace {

using testing_support::full_space::Couplings;
namespace full_space = testing_support::full_space;
typedef std::complex<double> cplx;

// Everything a run hands over, in arrays laid out as the batches are: quantity[row], or
// [b][row] per block and [i][row] per site.
struct Recorded : fast::RunConsumer {
  std::vector<double> times, echo;
  std::vector<std::vector<double>> pe, entropy, renyi2, sz, sx;
  std::vector<double> before, after;
  double quenched_energy = 0.0;
  std::vector<std::string> patterns;
  std::size_t first = static_cast<std::size_t>(-1);
  int calls = 0;
  int batches = 0;
  int stop_after_batches = -1;

  void basis_size(unsigned long) override { ++calls; }
  void spectra(const std::vector<double>& b, const std::vector<double>& a) override {
    ++calls;
    before = b;
    after = a;
  }
  void energy(double e) override {
    ++calls;
    quenched_energy = e;
  }
  void block(int, const std::string& pattern) override {
    ++calls;
    patterns.push_back(pattern);
  }
  void stage(const std::string&) override { ++calls; }
  void progress(std::size_t, std::size_t) override { ++calls; }
  bool stop_requested() override { return stop_after_batches >= 0 && batches >= stop_after_batches; }

  static void append(std::vector<std::vector<double>>& to, const double* x, std::size_t rows,
                     int count) {
    if (!x) return;
    to.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) to[r].insert(to[r].end(), x + r * count, x + (r + 1) * count);
  }

  void rows(const fast::RowBatch& b) override {
    ++calls;
    ++batches;
    if (first == static_cast<std::size_t>(-1)) first = b.first;
    EXPECT_EQ(b.first, first + times.size()) << "batches must follow each other";
    times.insert(times.end(), b.times, b.times + b.count);
    if (b.echo) echo.insert(echo.end(), b.echo, b.echo + b.count);
    const std::size_t blocks = patterns.size();
    append(pe, b.pe, blocks, b.count);
    append(entropy, b.entropy, blocks, b.count);
    append(renyi2, b.renyi2, blocks, b.count);
    append(sz, b.sz, sz.empty() && b.sz ? static_cast<std::size_t>(sites) : sz.size(), b.count);
    append(sx, b.sx, sx.empty() && b.sx ? static_cast<std::size_t>(sites) : sx.size(), b.count);
  }
  int sites = 0;
};

const unsigned all_quantities = fast::pe_quantity | fast::entropy_quantity | fast::echo_quantity |
                                fast::magnetisation_quantity;

parameters couplings(const Couplings& c) { return {{"Jxy", c.jxy}, {"Jz", c.jz}, {"hx", c.hx}}; }

fast::RunRequest request(int L, std::vector<int> blocks, const Couplings& before,
                         const Couplings& after, std::vector<double> times, unsigned quantities) {
  fast::RunRequest r;
  r.L = L;
  r.blocks = std::move(blocks);
  r.before = couplings(before);
  r.after = couplings(after);
  r.times = std::move(times);
  r.quantities = quantities;
  return r;
}

Recorded record(const fast::RunRequest& r) {
  Recorded out;
  out.sites = r.L;
  fast::run(r, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The independent calculation.

typedef std::vector<double> Real;  // a dense real matrix, row-major, or a vector

Real kron(const Real& a, int na, const Real& b, int nb) {
  Real c(static_cast<std::size_t>(na * nb) * (na * nb), 0.0);
  const int n = na * nb;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < na; ++j)
      for (int k = 0; k < nb; ++k)
        for (int l = 0; l < nb; ++l)
          c[static_cast<std::size_t>(i * nb + k) * n + (j * nb + l)] = a[i * na + j] * b[k * nb + l];
  return c;
}

Real identity(int n) {
  Real m(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] = 1.0;
  return m;
}

// A single-site matrix s (2 x 2, basis down = 0, up = 1) on site `site`, site i being bit i of
// the configuration's index: I(sites above) x s x I(sites below).
Real on_site(const Real& s, int site, int L) {
  return kron(kron(identity(1 << (L - 1 - site)), 1 << (L - 1 - site), s, 2), 2 << (L - 1 - site),
              identity(1 << site), 1 << site);
}

Real product(const Real& a, const Real& b, int n) {
  Real c(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double x = a[static_cast<std::size_t>(i) * n + k];
      if (x != 0.0)
        for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(i) * n + j] += x * b[static_cast<std::size_t>(k) * n + j];
    }
  return c;
}

const Real sz_matrix = {-0.5, 0.0, 0.0, 0.5};
const Real sx_matrix = {0.0, 0.5, 0.5, 0.0};
// S^y S^y is real for a pair: S^y = i/2 [[0, -1], [1, 0]] in this basis; its product on two
// sites is -1/4 [[0,-1],[1,0]] x [[0,-1],[1,0]].
const Real sy_imaginary = {0.0, -0.5, 0.5, 0.0};  // S^y / i

// H = sum_b [Jz Sz Sz + Jxy (Sx Sx + Sy Sy)] + hx sum_s Sx_s.
Real kronecker_hamiltonian(int L, const Couplings& c) {
  const int d = 1 << L;
  Real h(static_cast<std::size_t>(d) * d, 0.0);
  auto add = [&](const Real& m, double f) {
    for (std::size_t k = 0; k < h.size(); ++k) h[k] += f * m[k];
  };
  for (int b = 0; b + 1 < L; ++b) {
    add(product(on_site(sz_matrix, b, L), on_site(sz_matrix, b + 1, L), d), c.jz);
    add(product(on_site(sx_matrix, b, L), on_site(sx_matrix, b + 1, L), d), c.jxy);
    // (i A)(i B) = -A B
    add(product(on_site(sy_imaginary, b, L), on_site(sy_imaginary, b + 1, L), d), -c.jxy);
  }
  for (int s = 0; s < L; ++s) add(on_site(sx_matrix, s, L), c.hx);
  return h;
}

// exp(-i H T) psi for every T from the eigen-decomposition of H, exact at any time.
struct DenseEvolution {
  int d;
  Real vectors;  // column k: eigenvector k (LAPACK's column-major output)
  Real energies;
  std::vector<cplx> weights;

  DenseEvolution(Real h, int dim, const std::vector<cplx>& psi) : d(dim), energies(dim) {
    int lwork = 8 * d, info = 0;
    Real work(static_cast<std::size_t>(lwork));
    dsyev_("V", "U", &d, h.data(), &d, energies.data(), work.data(), &lwork, &info);
    if (info != 0) throw std::runtime_error("dsyev failed");
    vectors = h;
    weights.assign(static_cast<std::size_t>(d), 0.0);
    for (int k = 0; k < d; ++k)
      for (int x = 0; x < d; ++x) weights[k] += vectors[static_cast<std::size_t>(k) * d + x] * psi[x];
  }

  std::vector<cplx> at(double T) const {
    std::vector<cplx> psi(static_cast<std::size_t>(d), 0.0);
    for (int k = 0; k < d; ++k) {
      const cplx w = weights[k] * std::exp(cplx(0.0, -energies[k] * T));
      for (int x = 0; x < d; ++x) psi[x] += w * vectors[static_cast<std::size_t>(k) * d + x];
    }
    return psi;
  }
};

double expectation(const Real& op, const std::vector<cplx>& psi) {
  const std::size_t d = psi.size();
  cplx sum = 0.0;
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j)
      if (op[i * d + j] != 0.0) sum += std::conj(psi[i]) * op[i * d + j] * psi[j];
  return sum.real();
}

struct Expected {
  std::vector<std::vector<double>> pe, entropy, renyi2, sz, sx;
  std::vector<double> echo;
};

Expected independent(int L, const std::vector<int>& blocks, const Couplings& before,
                     const Couplings& after, const std::vector<double>& times) {
  const int d = 1 << L;
  const std::vector<cplx> psi0 = full_space::ground_state(full_space::hamiltonian(L, before));
  const DenseEvolution evolution(kronecker_hamiltonian(L, after), d, psi0);
  Expected e;
  e.pe.resize(blocks.size());
  e.entropy.resize(blocks.size());
  e.renyi2.resize(blocks.size());
  e.sz.resize(static_cast<std::size_t>(L));
  e.sx.resize(static_cast<std::size_t>(L));
  std::vector<Real> sz_ops, sx_ops;
  for (int i = 0; i < L; ++i) {
    sz_ops.push_back(on_site(sz_matrix, i, L));
    sx_ops.push_back(on_site(sx_matrix, i, L));
  }
  for (const double T : times) {
    const std::vector<cplx> psi = evolution.at(T);
    cplx overlap = 0.0;
    for (int x = 0; x < d; ++x) overlap += std::conj(psi0[x]) * psi[x];
    e.echo.push_back(std::norm(overlap));
    for (int i = 0; i < L; ++i) {
      e.sz[i].push_back(expectation(sz_ops[i], psi));
      e.sx[i].push_back(expectation(sx_ops[i], psi));
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const auto rho = full_space::reduced_block(L, blocks[b], psi);
      e.pe[b].push_back(full_space::error_probability(full_space::reduced_block(L, blocks[b], psi0), rho));
      double s = 0.0, purity = 0.0;
      for (const double p : full_space::hermitian_eigenvalues(rho)) {
        if (p > 0.0) s -= p * std::log(p);
        purity += p * p;
      }
      e.entropy[b].push_back(s);
      e.renyi2[b].push_back(-std::log(purity));
    }
  }
  return e;
}

// 0 and `count` log-spaced times from 0.01 to `last`: gaps from 0.002 to a third of `last`.
std::vector<double> log_grid(int count, double last) {
  std::vector<double> t = {0.0};
  for (int k = 0; k < count; ++k) t.push_back(0.01 * std::pow(last / 0.01, k / (count - 1.0)));
  return t;
}

void expect_near_rows(const std::vector<std::vector<double>>& got,
                      const std::vector<std::vector<double>>& want, double tolerance,
                      const std::vector<double>& times, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(got[r].size(), want[r].size()) << what;
    for (std::size_t t = 0; t < want[r].size(); ++t)
      ASSERT_NEAR(got[r][t], want[r][t], tolerance) << what << " row " << r << " at T = " << times[t];
  }
}

// ---------------------------------------------------------------------------------------------

struct QuantityCase {
  const char* name;
  int L;
  std::vector<int> blocks;
  Couplings before, after;
};

class EveryQuantity : public ::testing::TestWithParam<QuantityCase> {};

// Every block of the chain in one run, on a log grid to T = 1000 (the long gaps cut into
// evolution-only steps): every quantity to 1e-9 against the dense calculation.
TEST_P(EveryQuantity, MatchesTheFullSpaceCalculation) {
  const QuantityCase& c = GetParam();
  const std::vector<double> times = log_grid(40, 1000.0);
  const Recorded got = record(request(c.L, c.blocks, c.before, c.after, times, all_quantities));
  const Expected want = independent(c.L, c.blocks, c.before, c.after, times);
  ASSERT_EQ(got.times, times);
  expect_near_rows(got.pe, want.pe, 1e-9, times, "pe");
  expect_near_rows(got.entropy, want.entropy, 1e-9, times, "entropy");
  expect_near_rows(got.renyi2, want.renyi2, 1e-9, times, "renyi2");
  expect_near_rows({got.echo}, {want.echo}, 1e-9, times, "echo");
  expect_near_rows(got.sz, want.sz, 1e-9, times, "sz");
  expect_near_rows(got.sx, want.sx, 1e-9, times, "sx");
}

const Couplings generic_before{1.0, 0.5, 0.3}, generic_after{0.8, -0.7, 0.6};
const Couplings neel{0.0, 1.0, 0.0}, xxz{1.0, 0.5, 0.0}, strong{6.0, -4.0, 5.0};
// Ising and ferromagnetic: the two polarised states tie, and the start is the lower, all down.
const Couplings all_down{0.0, -1.0, 0.0};

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryQuantity,
    ::testing::Values(
        // A generic start lives in one sector; all its blocks, centred and off-centre.
        QuantityCase{"L6_generic_all_blocks", 6, {1, 2, 3, 4, 5}, generic_before, generic_after},
        // A Neel configuration lives in two sectors, under a quench that keeps m.
        QuantityCase{"L8_neel_to_xxz", 8, {1, 4, 7, 3}, neel, xxz},
        // Couplings strong enough for the propagator's eigenvector route, a block twice.
        QuantityCase{"L8_strong_quench", 8, {5, 2, 5}, generic_before, strong},
        // Single configurations in two sectors each, quenched into a field, so that <S^x_i>
        // and <S^z_i> are both non-zero: the Neel state keeps RF (S^z mirrored with its sign
        // turned), the all-down state keeps R (mirrored as it is); S^z_i joins the two sectors.
        QuantityCase{"L8_neel_into_a_field", 8, {4, 1}, neel, generic_after},
        QuantityCase{"L6_all_down_into_a_field", 6, {3, 2}, all_down, generic_after}),
    [](const ::testing::TestParamInfo<QuantityCase>& p) { return std::string(p.param.name); });

// Neel quenched to XX is free fermions (Jordan-Wigner, n_j = S^z_j + 1/2) hopping with
// amplitude 1/2 on the open chain: the one-particle modes phi_k(j) = sqrt(2 / (L + 1))
// sin(pi k (j + 1) / (L + 1)) of energy cos(pi k / (L + 1)) give U(T) = exp(-i h T) and
// <n_j(T)> = sum_l |U_jl(T)|^2 <n_l(0)>, exact at every time. Its middle follows the infinite
// chain's <sigma^z_j(T)> = +-J0(2T) until the edges' reflections arrive.
TEST(FreeFermions, NeelToXxIsTheClosedFormAndBesselJ0InTheMiddle) {
  const int L = 12;
  const double pi = std::acos(-1.0);
  std::vector<double> times;
  for (int k = 0; k <= 40; ++k) times.push_back(0.05 * k);
  for (int k = 1; k <= 30; ++k) times.push_back(2.0 + 1.9 * k);
  const Recorded got = record(request(L, {}, neel, {1.0, 0.0, 0.0}, times, fast::magnetisation_quantity));
  ASSERT_EQ(got.sz.size(), static_cast<std::size_t>(L));
  // The start is 0b0101...01, the lower of the two Neel configurations: site 0 up.
  std::vector<double> occupied(L);
  for (int l = 0; l < L; ++l) occupied[l] = l % 2 == 0 ? 1.0 : 0.0;
  for (std::size_t t = 0; t < times.size(); ++t) {
    for (int j = 0; j < L; ++j) {
      double n = 0.0;
      for (int l = 0; l < L; ++l) {
        cplx u = 0.0;
        for (int k = 1; k <= L; ++k)
          u += 2.0 / (L + 1) * std::sin(pi * k * (j + 1) / (L + 1)) *
               std::sin(pi * k * (l + 1) / (L + 1)) *
               std::exp(cplx(0.0, -std::cos(pi * k / (L + 1)) * times[t]));
        n += std::norm(u) * occupied[l];
      }
      EXPECT_NEAR(got.sz[j][t], n - 0.5, 1e-10) << "site " << j << " T = " << times[t];
      EXPECT_NEAR(got.sx[j][t], 0.0, 1e-12) << "site " << j << " T = " << times[t];
    }
    if (times[t] > 1.5) continue;
    for (const int site : {L / 2 - 1, L / 2}) {
      const double sign = site % 2 == 0 ? 1.0 : -1.0;
      EXPECT_NEAR(2.0 * got.sz[site][t], sign * std::cyl_bessel_j(0.0, 2.0 * times[t]), 1e-6)
          << "site " << site << " T = " << times[t];
    }
  }
}

#if QUENCH_MAX_L >= 14
// A Neel start under a field-free quench on 14 sites is held to the m = 0 vectors of its
// sectors, and the reduced matrices split by the block's |m| too: every quantity on that route
// against the full space evolved by Krylov steps, the site expectations by plain loops over
// configurations.
TEST(WideChain, ZeroMagnetisationRouteMatchesTheFullSpace) {
  const int L = 14;
  const std::vector<int> blocks = {7, 4};
  const std::vector<double> times = {0.0, 0.5, 3.0, 17.2};
  const Recorded got = record(request(L, blocks, neel, xxz, times, all_quantities));
  const full_space::Sparse h = full_space::hamiltonian(L, xxz);
  const std::vector<cplx> psi0 = full_space::ground_state(full_space::hamiltonian(L, neel));
  std::vector<cplx> psi = psi0;
  double now = 0.0;
  for (std::size_t t = 0; t < times.size(); ++t) {
    full_space::evolve(h, psi, times[t] - now);
    now = times[t];
    cplx overlap = 0.0;
    for (std::size_t x = 0; x < psi.size(); ++x) overlap += std::conj(psi0[x]) * psi[x];
    EXPECT_NEAR(got.echo[t], std::norm(overlap), 1e-8) << "T = " << times[t];
    for (int i = 0; i < L; ++i) {
      double z = 0.0, x = 0.0;
      for (std::size_t c = 0; c < psi.size(); ++c) {
        z += std::norm(psi[c]) * (((c >> i) & 1) ? 0.5 : -0.5);
        x += 0.5 * (std::conj(psi[c]) * psi[c ^ (std::size_t(1) << i)]).real();
      }
      EXPECT_NEAR(got.sz[i][t], z, 1e-8) << "site " << i << " T = " << times[t];
      EXPECT_NEAR(got.sx[i][t], x, 1e-8) << "site " << i << " T = " << times[t];
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const auto rho = full_space::reduced_block(L, blocks[b], psi);
      EXPECT_NEAR(got.pe[b][t],
                  full_space::error_probability(full_space::reduced_block(L, blocks[b], psi0), rho),
                  1e-8);
      double entropy = 0.0, purity = 0.0;
      for (const double p : full_space::hermitian_eigenvalues(rho)) {
        if (p > 0.0) entropy -= p * std::log(p);
        purity += p * p;
      }
      EXPECT_NEAR(got.entropy[b][t], entropy, 1e-8) << "n = " << blocks[b] << " T = " << times[t];
      EXPECT_NEAR(got.renyi2[b][t], -std::log(purity), 1e-8) << "n = " << blocks[b] << " T = " << times[t];
    }
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The same bits: twice in one process, from two threads at once, and over part of the grid.

void expect_same_bits(const Recorded& a, const Recorded& b) {
  EXPECT_EQ(a.times, b.times);
  EXPECT_EQ(a.pe, b.pe);
  EXPECT_EQ(a.entropy, b.entropy);
  EXPECT_EQ(a.renyi2, b.renyi2);
  EXPECT_EQ(a.echo, b.echo);
  EXPECT_EQ(a.sz, b.sz);
  EXPECT_EQ(a.sx, b.sx);
  EXPECT_EQ(a.before, b.before);
  EXPECT_EQ(a.after, b.after);
  EXPECT_EQ(a.quenched_energy, b.quenched_energy);
  EXPECT_EQ(a.patterns, b.patterns);
}

TEST(SameBits, TwiceInOneProcessAndFromTwoThreads) {
  const fast::RunRequest r1 = request(10, {5, 3}, generic_before, generic_after, {}, all_quantities);
  const fast::RunRequest r2 = request(8, {4}, neel, xxz, log_grid(30, 50.0), all_quantities);
  const Recorded first1 = record(r1), first2 = record(r2);
  const Recorded again1 = record(r1);
  expect_same_bits(first1, again1);
  ASSERT_EQ(first1.times.size(), 10000u);

  Recorded threaded1, threaded2;
  threaded1.sites = 10;
  threaded2.sites = 8;
  std::thread a([&] { fast::run(r1, threaded1); });
  std::thread b([&] { fast::run(r2, threaded2); });
  a.join();
  b.join();
  expect_same_bits(first1, threaded1);
  expect_same_bits(first2, threaded2);
}

// Rows first_row .. last_row - 1 alone, from inside a block of times to inside a later one, and
// a single row: the same bits as those rows of the whole run.
TEST(SameBits, RowRangeIsASliceOfTheWholeRun) {
  for (const std::vector<double>& times : {std::vector<double>(), log_grid(60, 300.0)}) {
    fast::RunRequest r = request(8, {3, 6}, generic_before, generic_after, times, all_quantities);
    const Recorded whole = record(r);
    for (const auto& range : {std::make_pair<std::size_t, std::size_t>(40, 59),
                              std::make_pair<std::size_t, std::size_t>(13, 14)}) {
      r.first_row = range.first;
      r.last_row = range.second;
      const Recorded part = record(r);
      ASSERT_EQ(part.first, range.first);
      ASSERT_EQ(part.times.size(), range.second - range.first);
      auto slice = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin() + range.first, v.begin() + range.second);
      };
      EXPECT_EQ(part.times, slice(whole.times));
      EXPECT_EQ(part.echo, slice(whole.echo));
      for (std::size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(part.pe[b], slice(whole.pe[b]));
        EXPECT_EQ(part.entropy[b], slice(whole.entropy[b]));
      }
      for (int i = 0; i < 8; ++i) EXPECT_EQ(part.sx[i], slice(whole.sx[i]));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals and the stop.

TEST(Refusals, CarryTheCommandLinesTextBeforeAnyResult) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    fast::RunRequest request;
    const char* message;
  };
  auto with = [](fast::RunRequest r, auto change) {
    change(r);
    return r;
  };
  const fast::RunRequest good = request(6, {3}, generic_before, generic_after, {}, fast::pe_quantity);
  const Case cases[] = {
      {"odd L", with(good, [](fast::RunRequest& r) { r.L = 7; }), "L out of bounds."},
      {"L beyond the build", with(good, [](fast::RunRequest& r) { r.L = fast::max_sites() + 2; }), "L out of bounds."},
      {"block of L sites", with(good, [](fast::RunRequest& r) { r.blocks = {3, 6}; }), "L out of bounds."},
      {"empty block", with(good, [](fast::RunRequest& r) { r.blocks = {0}; }), "L out of bounds."},
      {"infinite coupling", with(good, [&](fast::RunRequest& r) { r.after["Jz"] = inf; }),
       "the value of Sim.Jz1 is not a finite number"},
      {"huge coupling", with(good, [](fast::RunRequest& r) { r.before["hx"] = -2e150; }),
       "the value of Sim.hx0 is too large: a coupling may not exceed 1e+150 in magnitude"},
      {"unknown coupling", with(good, [](fast::RunRequest& r) { r.before["J2"] = 1.0; }),
       "unknown coupling 'J2' (the couplings are Jxy, Jz and hx)"},
      {"negative time", with(good, [](fast::RunRequest& r) { r.times = {0.0, -1.0}; }),
       "time 1 is not a finite non-negative number"},
      {"time not a number", with(good, [](fast::RunRequest& r) { r.times = {std::nan("")}; }),
       "time 0 is not a finite non-negative number"},
      {"decreasing times", with(good, [](fast::RunRequest& r) { r.times = {1.0, 2.0, 1.5}; }),
       "the times must be non-decreasing (time 2 is below time 1)"},
      {"row range past the grid", with(good, [](fast::RunRequest& r) { r.first_row = 10001; }),
       "the first row lies beyond the grid or past the last row"},
      {"row range reversed", with(good, [](fast::RunRequest& r) { r.first_row = 5; r.last_row = 4; }),
       "the first row lies beyond the grid or past the last row"},
      {"no quantity", with(good, [](fast::RunRequest& r) { r.quantities = 0; }),
       "the quantities asked for are none or unknown"},
  };
  for (const Case& c : cases) {
    Recorded out;
    try {
      fast::run(c.request, out);
      ADD_FAILURE() << c.why << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.why;
    }
    EXPECT_EQ(out.calls, 0) << c.why;
  }
}

// Equal times are allowed and give equal rows; a grid that does not start at 0 is evolved from
// 0 all the same.
TEST(TimeGrid, RepeatedTimesAndALateStart) {
  const std::vector<double> times = {2.5, 2.5, 7.0, 7.0, 7.0, 31.0};
  const Recorded got = record(request(6, {2}, generic_before, generic_after, times, all_quantities));
  const Expected want = independent(6, {2}, generic_before, generic_after, times);
  expect_near_rows(got.pe, want.pe, 1e-9, times, "pe");
  expect_near_rows({got.echo}, {want.echo}, 1e-9, times, "echo");
  EXPECT_EQ(got.pe[0][0], got.pe[0][1]);
  EXPECT_EQ(got.sz[2][2], got.sz[2][4]);
}

TEST(Stop, EndsTheRunAfterTheBatchThatAskedForIt) {
  Recorded out;
  out.sites = 6;
  out.stop_after_batches = 2;
  EXPECT_THROW(fast::run(request(6, {3}, generic_before, generic_after, {}, fast::pe_quantity), out),
               fast::RunStopped);
  EXPECT_EQ(out.batches, 2);
  EXPECT_EQ(out.times.size(), 128u);
}

}  // namespace
