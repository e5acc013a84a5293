// The two routes of a quench in one process, at full double precision: the dense route
// (Hermitian decompositions of the full matrices, perform_time) against the fast route
// (symmetry sectors, the engine's run and its sweep). Spectra and energy to 1e-10 relative,
// every error probability to 1e-9. Where the dense sweep costs seconds, it is evaluated on rows sampled
// over the whole sweep, late times included.

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console_consumer.hpp"
#include "fast/fast_quench.hpp"
#include "fast/run.hpp"
#include "perform.hpp"
#include "support/cases.hpp"
#include "support/console.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using fast::Character;
using fast::REFLECT;
using fast::SectorVector;
using fast::SymmetrySector;
using fast::apply_symmetry;
using fast::full_group_characters;

using namespace testing_support;
namespace fs = std::filesystem;
typedef std::complex<double> cplx;

const int all_rows = 10000;

// Console output of the routes goes to a ConsoleCapture instead of the test log, with all
// seventeen digits.
const int all_digits = 17;

// Rows 0 and 1, the edges of the fast route's blocks of 64 times (the first blocks, two further
// on and the short last one), every 53rd and the last two.
std::vector<int> sampled_rows() {
  std::set<int> rows = {0, 1, 63, 64, 127, 128, 255, 256, 511, 512, 9983, 9984,
                        all_rows - 2, all_rows - 1};
  for (int r = 0; r < all_rows; r += 53) rows.insert(r);
  return std::vector<int>(rows.begin(), rows.end());
}

std::vector<double> lowest_five(const tensorvector<double>& evals) {
  return std::vector<double>(evals.begin(), evals.begin() + std::min<std::size_t>(5, evals.size()));
}

// <psi|H|psi> by plain loops over the dense matrix.
double expectation(const mtx& h, const state& psi) {
  cplx sum(0.0, 0.0);
  for (int r = 0; r < h.rows(); ++r)
    for (int c = 0; c < h.cols(); ++c) sum += std::conj(psi[r]) * h(r, c) * psi[c];
  return sum.real();
}

struct RouteResult {
  std::vector<double> levels0, levels1;  // the lowest five of each Hamiltonian
  double energy = 0.0;                   // of the initial state in the quenched Hamiltonian
  std::string table;                     // "time value" rows at precision 17
  state start;                           // the initial state over all configurations
};

// The dense sweep of `initial` under the decomposition (evecs, evals): perform_time for the
// whole table, or the same times accumulated the same way for the rows in `sample`.
template <int L, int n>
std::string reference_table(mtx& evecs, tensorvector<double>& evals, state initial,
                            const std::vector<int>& sample) {
  ConsoleCapture quiet(all_digits);
  SimpleBasis<L> basis;
  state reference(initial);
  std::ostringstream out;
  out.precision(17);
  if (sample.empty()) {
    perform_time<L, n, SimpleBasis<L>>(evecs, evals, basis, reference, initial, out);
    return out.str();
  }
  PE<L, n, SimpleBasis<L>> pe(subsystem_pattern<L, n>(), basis);
  std::size_t next = 0;
  int row = 0;
  for (double T = 0.0; T < 100.0 && next < sample.size(); T += 0.01, ++row) {
    if (row != sample[next]) continue;
    ++next;
    state psi = evolve(initial, evecs, evals, T);
    write_row(out, T, pe.eval(reference, psi));
  }
  return out.str();
}

// The dense route, from column 0 of the first decomposition or from `start` when given.
template <int L, int n>
RouteResult reference_route_result(const Couplings& before, const Couplings& after,
                                   const std::vector<int>& sample, const state* start = nullptr) {
  ConsoleCapture quiet(all_digits);
  SimpleBasis<L> basis;
  Hamiltonian<L, SimpleBasis<L>> h0(model(before), basis);
  Hamiltonian<L, SimpleBasis<L>> h1(model(after), basis);
  tensorvector<double> e0(pow2<L>(), 0.0), e1(pow2<L>(), 0.0);
  if (h0.template Diagonalize<HERMITIAN>(e0.data(), true) != 0) throw std::runtime_error("zheev");
  const state psi0 = start ? *start : h0.column(0);

  RouteResult r;
  r.start = psi0;
  r.energy = expectation(h1, psi0);
  if (h1.template Diagonalize<HERMITIAN>(e1.data(), true) != 0) throw std::runtime_error("zheev");
  r.levels0 = lowest_five(e0);
  r.levels1 = lowest_five(e1);
  r.table = reference_table<L, n>(h1, e1, psi0, sample);
  return r;
}

std::vector<double> numbers_after(const std::vector<std::string>& lines, const std::string& header) {
  std::vector<double> values;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind(header, 0) == 0) {
      std::istringstream in(lines[i + 1]);
      for (double v; in >> v;) values.push_back(v);
    }
  return values;
}

// The quenched decomposition as a run makes it where the state is not cut down to m = 0.
template <int L>
fast::Decomposition quenched_of(const parameters& after,
                                const std::vector<SymmetrySector<L>>& sectors,
                                const fast::Decomposition& initial) {
  return fast::quenched_decomposition<L>(
      after, sectors, initial,
      fast::plans_after_quench<L>(after, sectors, fast::holding_sectors(initial), false));
}

template <int L>
std::vector<SymmetrySector<L>> all_sectors() {
  std::vector<SymmetrySector<L>> sectors;
  for (const Character& c : full_group_characters()) sectors.emplace_back(c);
  return sectors;
}

// The fast route's console lines as the whole run prints them, at seventeen digits.
template <int L, int n>
void fast_console(const Couplings& before, const Couplings& after, RouteResult& r) {
  InScratchDir cwd;
  ConsoleCapture console(all_digits);
  fast::RunRequest request;
  request.L = L;
  request.blocks = {n};
  request.before = model(before);
  request.after = model(after);
  ConsoleConsumer consumer;
  fast::run(request, consumer);
  consumer.finish();
  const std::vector<std::string> lines = split_lines(console.text());
  r.levels0 = numbers_after(lines, "Low-lying states of T=0-Hamiltonian");
  r.levels1 = numbers_after(lines, "Low-lying states of quenched Hamiltonian");
  const std::vector<double> energy = numbers_after(lines, "Energy of initial state");
  if (energy.size() == 1) r.energy = energy[0];
}

// The rows of the one block, as the table writes them.
struct TableRows : fast::RunConsumer {
  explicit TableRows(std::ostream& to) : out(to) {}
  void rows(const fast::RowBatch& batch) override {
    write_rows(out, batch.times, batch.pe, batch.count);
  }
  std::ostream& out;
};

template <int L, int n>
std::string fast_table(const std::vector<SymmetrySector<L>>& sectors,
                       const fast::Decomposition& initial,
                       const fast::Decomposition& quenched) {
  ConsoleCapture quiet(all_digits);
  std::ostringstream out;
  out.precision(17);
  fast::RunRequest request;
  request.L = L;
  request.blocks = {n};
  TableRows table(out);
  fast::Decomposition evolved = quenched;
  fast::chain_sweep<L>(request, fast::default_times(), sectors, initial, evolved, -1, table);
  return out.str();
}

// The initial state of the fast route over all configurations.
template <int L>
state chain_state(const std::vector<SymmetrySector<L>>& sectors,
                  const fast::Decomposition& d) {
  state psi(pow2<L>(), cplx(0.0, 0.0));
  for (int s = 0; s < 4; ++s) {
    const std::vector<double>& component = d.parts[s].component;
    for (std::size_t a = 0; a < component.size(); ++a) {
      const SectorVector& v = sectors[s].vector(static_cast<int>(a));
      for (int k = 0; k < v.count; ++k) psi[v.config[k]] += component[a] * v.amp[k];
    }
  }
  return psi;
}

// |<a|b>|
double overlap(const state& a, const state& b) {
  cplx sum(0.0, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::conj(a[i]) * b[i];
  return std::abs(sum);
}

void expect_same_levels(const std::vector<double>& fast, const std::vector<double>& reference,
                        double& largest) {
  ASSERT_EQ(fast.size(), reference.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    EXPECT_TRUE(same_number(fast[k], reference[k]))
        << "level " << k << ": " << fast[k] << " vs " << reference[k];
    largest = std::max(largest, std::abs(fast[k] - reference[k]) / std::max(1.0, std::abs(reference[k])));
  }
}

// Every reference row against the fast row of the same index: same time text, values to 1e-9.
double expect_same_rows(const std::string& fast, const std::string& reference,
                        const std::vector<int>& sample) {
  const std::vector<Row> a = read_rows(fast), b = read_rows(reference);
  EXPECT_EQ(a.size(), static_cast<std::size_t>(all_rows));
  EXPECT_EQ(b.size(), sample.empty() ? a.size() : sample.size());
  double largest = 0.0;
  int mismatches = 0;
  std::ostringstream first;
  for (std::size_t k = 0; k < b.size(); ++k) {
    const std::size_t i = sample.empty() ? k : static_cast<std::size_t>(sample[k]);
    if (i >= a.size()) break;
    const double diff = std::abs(a[i].value - b[k].value);
    largest = std::max(largest, diff);
    if (a[i].time == b[k].time && diff <= 1e-9) continue;
    if (mismatches++ == 0)
      first << "row " << i << ": " << a[i].time << " " << a[i].value << " | " << b[k].time << " "
            << b[k].value;
  }
  EXPECT_EQ(mismatches, 0) << "first " << first.str() << "; largest difference " << largest;
  return largest;
}

// Both routes on one pair and one coupling set, spectra, energy and table.
template <int L, int n>
void expect_routes_agree(const Couplings& before, const Couplings& after, bool whole_table) {
  const std::vector<int> sample = whole_table ? std::vector<int>() : sampled_rows();
  const RouteResult reference = reference_route_result<L, n>(before, after, sample);
  if (!ising(before)) {
    ASSERT_LT(reference.levels0[0] + 1e-8, reference.levels0[1]) << "degenerate start";
  }

  RouteResult fast;
  fast_console<L, n>(before, after, fast);
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  const fast::Decomposition initial =
      fast::initial_ground_state<L>(model(before), sectors);
  const fast::Decomposition quenched =
      quenched_of<L>(model(after), sectors, initial);
  fast.table = fast_table<L, n>(sectors, initial, quenched);
  fast.start = chain_state<L>(sectors, initial);

  // The same state, up to a phase: for an Ising start the same configuration.
  EXPECT_NEAR(overlap(fast.start, reference.start), 1.0, 1e-10);

  double level_difference = 0.0;
  expect_same_levels(fast.levels0, reference.levels0, level_difference);
  expect_same_levels(fast.levels1, reference.levels1, level_difference);
  EXPECT_TRUE(same_number(fast.energy, reference.energy))
      << fast.energy << " vs " << reference.energy;
  const double row_difference = expect_same_rows(fast.table, reference.table, sample);
  std::cout << "  levels " << level_difference << " relative, energy "
            << std::abs(fast.energy - reference.energy) / std::max(1.0, std::abs(reference.energy))
            << " relative, rows " << row_difference << " absolute" << std::endl;
}

struct RouteCase {
  const char* name;
  void (*check)(const Couplings&, const Couplings&, bool);
  Couplings before;
  Couplings after;
  bool whole_table;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << "Jxy Jz hx " << c.before.jxy << " " << c.before.jz << " " << c.before.hx << " -> "
      << c.after.jxy << " " << c.after.jz << " " << c.after.hx;
}

class RoutesAgree : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RoutesAgree, AtFullPrecision) {
  const RouteCase& c = GetParam();
  c.check(c.before, c.after, c.whole_table);
}

const RouteCase cases[] = {
    {"L4_n2_generic", &expect_routes_agree<4, 2>, anisotropic, ferro_leaning, true},
    {"L4_n2_ising", &expect_routes_agree<4, 2>, neel_like, mixed_after, true},
    {"L6_n3_generic", &expect_routes_agree<6, 3>, all_negative, all_negative_after, true},
    {"L6_n3_ising", &expect_routes_agree<6, 3>, neel_like, anisotropic, true},
    {"L6_n3_blank", &expect_routes_agree<6, 3>, all_zero, ferro_leaning, true},
    {"L8_n1_generic", &expect_routes_agree<8, 1>, mixed, mixed_after, true},
    {"L8_n1_ising", &expect_routes_agree<8, 1>, ferromagnetic_ising, ferro_leaning, false},
    {"L8_n5_generic", &expect_routes_agree<8, 5>, anisotropic, ferro_leaning, false},
    {"L8_n5_ising", &expect_routes_agree<8, 5>, neel_like, xx_in_field, false},
    {"L8_n7_generic", &expect_routes_agree<8, 7>, xx_in_field, transverse_ising, false},
    {"L8_n7_ising", &expect_routes_agree<8, 7>, neel_like, anisotropic, false},
    {"L10_n5_generic", &expect_routes_agree<10, 5>, mixed, mixed_after, false},
    // A Neel reference of rank 1 on a 32-dimensional block: only the one positive eigenvalue
    // of each difference is computed, by bisection.
    {"L10_n5_ising", &expect_routes_agree<10, 5>, neel_like, anisotropic, false},
    // Nearly a product state: Schmidt values far below 1e-8 on the reference side.
    {"L6_n5_strong_field", &expect_routes_agree<6, 5>, strong_field, anisotropic, true},
    {"L8_n6_strong_field", &expect_routes_agree<8, 6>, strong_field, anisotropic, false},
    // A small quench keeps the evolved state close to the reference: the difference of the two
    // reduced matrices is set by a short vector, where squaring loses half the digits.
    {"L8_n7_small_quench", &expect_routes_agree<8, 7>, ferro_leaning, ferro_leaning_nudged, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoutesAgree, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<RouteCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// States spread over several sectors.

// A configuration whose images under R, F and RF are all different has a component in each of
// the four sectors, and no symmetry is left to split the reduced matrices: the fast sweep of it
// must still be the dense sweep of the same configuration.
template <int L, int n>
void expect_configuration_evolves_as_dense(int config, const Couplings& after) {
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  fast::Decomposition initial;
  for (int s = 0; s < 4; ++s) {
    const int slot = sectors[s].slot(config);
    ASSERT_GE(slot, 0) << "sector " << s;
    initial.parts[s].component.assign(static_cast<std::size_t>(sectors[s].dim()), 0.0);
    initial.parts[s].component[slot] = sectors[s].amp(config);
  }
  const fast::Decomposition quenched =
      quenched_of<L>(model(after), sectors, initial);
  const std::string fast = fast_table<L, n>(sectors, initial, quenched);

  state start(pow2<L>(), cplx(0.0, 0.0));
  start[config] = 1.0;
  const RouteResult reference = reference_route_result<L, n>(anisotropic, after, {}, &start);
  expect_same_rows(fast, reference.table, {});
}

TEST(SpreadOverSectors, ConfigurationInAllFourSectorsL4) {
  expect_configuration_evolves_as_dense<4, 2>(0b0001, ferro_leaning);
}

TEST(SpreadOverSectors, ConfigurationInAllFourSectorsL6) {
  expect_configuration_evolves_as_dense<6, 3>(0b000011, mixed_after);
}

// Ferromagnetic Ising coupling with a weak exchange and no field: all spins up and all spins
// down are exact eigenstates of the same energy, their sum in sector (+, +), their difference
// in (+, -). No particular eigenvector is prescribed, so the table is checked against itself
// and against the dense sweep of the state the fast route took.
TEST(DegenerateStart, GroundLevelOverTwoSectors) {
  const int L = 4, n = 2;
  const Couplings before = {0.2, -1.0, 0.0};
  const std::vector<SymmetrySector<L>> sectors = all_sectors<L>();
  const fast::Decomposition initial = fast::initial_ground_state<L>(model(before), sectors);
  ASSERT_FALSE(initial.parts[0].evals.empty());
  ASSERT_FALSE(initial.parts[1].evals.empty());
  ASSERT_NEAR(initial.parts[0].evals[0], initial.parts[1].evals[0], 1e-12) << "not degenerate";
  const fast::Decomposition quenched =
      quenched_of<L>(model(ferro_leaning), sectors, initial);
  const std::string fast = fast_table<L, n>(sectors, initial, quenched);

  // The chosen state: normalised, an eigenvector of the ground level, even under R and F as
  // the first sector's states are.
  const state psi0 = chain_state<L>(sectors, initial);
  double norm2 = 0.0;
  for (const cplx& a : psi0) norm2 += std::norm(a);
  EXPECT_NEAR(norm2, 1.0, 1e-12);
  {
    ConsoleCapture quiet(all_digits);
    SimpleBasis<L> basis;
    const Hamiltonian<L, SimpleBasis<L>> h0(model(before), basis);
    for (int r = 0; r < pow2<L>(); ++r) {
      cplx h_psi(0.0, 0.0);
      for (int c = 0; c < pow2<L>(); ++c) h_psi += h0(r, c) * psi0[c];
      EXPECT_NEAR(std::abs(h_psi - initial.lowest[0] * psi0[r]), 0.0, 1e-12) << "row " << r;
    }
  }
  for (int c = 0; c < pow2<L>(); ++c) {
    const int reflected = static_cast<int>(apply_symmetry<L>(REFLECT, std::bitset<L>(c)).to_ulong());
    EXPECT_NEAR(std::abs(psi0[c] - psi0[reflected]), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(psi0[c] - psi0[pow2<L>() - 1 - c]), 0.0, 1e-12);
  }

  const std::vector<Row> rows = read_rows(fast);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(all_rows));
  EXPECT_NEAR(rows[0].value, 0.5, 1e-12);
  double lowest = 0.5;
  for (const Row& r : rows) {
    EXPECT_GE(r.value, -1e-12) << "T = " << r.time;
    EXPECT_LE(r.value, 0.5 + 1e-12) << "T = " << r.time;
    lowest = std::min(lowest, r.value);
  }
  EXPECT_LT(lowest, 0.45) << "the quench should move the state";

  const RouteResult reference = reference_route_result<L, n>(before, ferro_leaning, {}, &psi0);
  expect_same_rows(fast, reference.table, {});
}

}  // namespace
