// The lowest levels of sparse sector blocks: which Krylov library, and below which dimension a
// dense solve wins. Built with QUENCH_BUILD_BENCH=ON; prints medians of repeated runs.
//
//   lowest_levels choice [L] ARPACK-ng and Spectra on the same operator, L = 14 .. L (18)
//   lowest_levels crossover  dense dsyevr against the Krylov route, by block dimension
//   lowest_levels products   one product with a block, for OMP_NUM_THREADS threads
//
// Why ARPACK-ng. On the sector (+,+) at L = 14, 16, 18 (dimensions 4160, 16512, 65792), five
// lowest levels and their vectors, the same shifted operator, a 20-vector subspace and tolerance
// 1e-12, the two libraries took the same restarts and products to within 5 % (generic couplings:
// 10/139, 12/166, 15/202 for ARPACK-ng against 10/140, 12/166, 14/191 for Spectra; the
// ferromagnet: 32/415, 40/520, 49/629 against 32/412, 40/517, 47/609) and times within 20 % of
// each other, ARPACK-ng mostly ahead (L = 18: 1.41 s against 1.68 s generic, 2.71 s against
// 3.14 s ferromagnet; medians of 3 on a machine with a load of 5 to 10). Both miss copies alike:
// five values asked for on the ferromagnet give three of its eight ground copies. The build
// decided it: the translation unit of the solver took 19 s to compile with Spectra's templates
// (15 s at -O2), 2.4 s with ARPACK-ng, which is compiled once in its Debian package.
//
// The crossover: dense dsyevr is faster up to a dimension near 230 for generic blocks and near
// 480 for blocks with multiplets, which take the Krylov route several deflated runs (at 1056,
// dense 116 ms, Krylov 12 ms generic, 19 ms ferromagnet; at 4160, 12.8 s against 0.05 s and
// 0.12 s).

#ifdef QUENCH_BENCH_SPECTRA
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Core>
#include <Spectra/SymEigsSolver.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fast/arpack.hpp"
#include "fast/lowest_levels.hpp"
#include "fast/sector_hamiltonian.hpp"

using fast::SymmetrySector;
using fast::full_group_characters;


namespace {

typedef std::map<std::string, double> Couplings;

const Couplings generic{{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}};
const Couplings ferromagnet{{"Jxy", -1.0}, {"Jz", -1.0}, {"hx", 0.0}};

constexpr int levels_wanted = 5;
constexpr int subspace = 20;
constexpr double tolerance = 1e-12;

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median_seconds(int repeats, const std::function<void()>& f) {
  std::vector<double> t;
  for (int r = 0; r < repeats; ++r) t.push_back(seconds_of(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// H / 2^e - 2, the operator both libraries see: spectrum in (-3, -1).
struct Shifted {
  using Scalar = double;
  const fast::CsrBlock& h;
  int exponent;
  mutable long products = 0;
  long rows() const { return h.dim; }
  long cols() const { return h.dim; }
  void perform_op(const double* x, double* y) const {
    ++products;
    fast::multiply(h, x, y);
    for (int i = 0; i < h.dim; ++i) y[i] = std::ldexp(y[i], -exponent) - 2.0 * x[i];
  }
};

struct Outcome {
  double seconds = 0.0;
  long restarts = 0;
  long products = 0;
  std::vector<double> values;
};

#ifdef QUENCH_BENCH_SPECTRA
Outcome run_spectra(const fast::CsrBlock& h, int exponent) {
  Outcome out;
  Shifted op{h, exponent};
  Spectra::SymEigsSolver<Shifted> solver(op, levels_wanted, subspace);
  solver.init();
  solver.compute(Spectra::SortRule::SmallestAlge, 3000, tolerance, Spectra::SortRule::SmallestAlge);
  const Eigen::MatrixXd vectors = solver.eigenvectors();  // the ground vector is wanted too
  out.restarts = solver.num_iterations();
  out.products = op.products;
  for (int k = 0; k < levels_wanted; ++k)
    out.values.push_back(std::ldexp(solver.eigenvalues()[k] + 2.0, exponent));
  return out;
}

#endif

Outcome run_arpack(const fast::CsrBlock& h, int exponent) {
  Outcome out;
  Shifted op{h, exponent};
  const int n = h.dim, lworkl = subspace * (subspace + 8);
  std::vector<double> resid(n), v(static_cast<std::size_t>(n) * subspace), workd(3 * n),
      workl(lworkl);
  int iparam[11] = {1, 0, 3000, 1, 0, 0, 1, 0, 0, 0, 0}, ipntr[11] = {}, ido = 0, info = 0;
  for (;;) {
    dsaupd_c(&ido, "I", n, "SA", levels_wanted, tolerance, resid.data(), subspace, v.data(), n,
             iparam, ipntr, workd.data(), workl.data(), lworkl, &info);
    if (ido != 1 && ido != -1) break;
    op.perform_op(&workd[ipntr[0] - 1], &workd[ipntr[1] - 1]);
  }
  if (info != 0) std::printf("ARPACK dsaupd info %d\n", info);
  std::vector<int> select(subspace);
  std::vector<double> d(levels_wanted), z(static_cast<std::size_t>(n) * levels_wanted);
  dseupd_c(1, "A", select.data(), d.data(), z.data(), n, 0.0, "I", n, "SA", levels_wanted,
           tolerance, resid.data(), subspace, v.data(), n, iparam, ipntr, workd.data(),
           workl.data(), lworkl, &info);
  if (info != 0) std::printf("ARPACK dseupd info %d\n", info);
  out.restarts = iparam[2];
  out.products = op.products;
  for (double x : d) out.values.push_back(std::ldexp(x + 2.0, exponent));
  std::sort(out.values.begin(), out.values.end());
  return out;
}

void print_outcome(const char* who, const Outcome& o) {
  std::printf("  %-22s %9.3f s  %5ld restarts  %6ld products  levels", who, o.seconds, o.restarts,
              o.products);
  for (double x : o.values) std::printf(" %.12g", x);
  std::printf("\n");
}

template <class Run>
Outcome timed(int repeats, Run run) {
  Outcome last;
  const double s = median_seconds(repeats, [&] { last = run(); });
  last.seconds = s;
  return last;
}

template <int L>
void compare_libraries(const char* name, const Couplings& parms, int repeats) {
  const SymmetrySector<L> sector(full_group_characters()[0]);
  fast::CsrBlock h;
  const double build = median_seconds(1, [&] { h = fast::sector_csr<L>(parms, sector); });
  const int exponent = std::ilogb(fast::row_sum_bound(h)) + 1;
  std::printf("L = %d, %s, sector (+,+): dim %d, %zu entries, built in %.3f s\n", L, name, h.dim,
              h.value.size(), build);
#ifdef QUENCH_BENCH_SPECTRA
  print_outcome("Spectra", timed(repeats, [&] { return run_spectra(h, exponent); }));
#endif
  print_outcome("ARPACK-ng", timed(repeats, [&] { return run_arpack(h, exponent); }));
  print_outcome("lowest_levels (deflated)", timed(repeats, [&] {
                  const fast::Levels l = fast::lowest_levels_krylov(h, levels_wanted, true);
                  Outcome o;
                  o.products = l.products;
                  o.values = l.values;
                  return o;
                }));
}

template <int L>
void crossover_row(const Couplings& parms, int sector_index) {
  const fast::CsrBlock h =
      fast::sector_csr<L>(parms, SymmetrySector<L>(full_group_characters()[sector_index]));
  const int repeats = h.dim > 2000 ? 3 : 9;
  const double dense =
      median_seconds(repeats, [&] { fast::lowest_levels_dense(h, levels_wanted, true); });
  const double krylov =
      median_seconds(repeats, [&] { fast::lowest_levels_krylov(h, levels_wanted, true); });
  std::printf("%4d %2d %6d %12.5f %12.5f %8.2f\n", L, sector_index, h.dim, 1e3 * dense,
              1e3 * krylov, dense / krylov);
}

// Up to max_sites sites (14, 16 or 18).
// One product with the block, the part QUENCH_OPENMP threads (OMP_NUM_THREADS threads).
template <int L>
void product_row() {
  const fast::CsrBlock h =
      fast::sector_csr<L>(generic, SymmetrySector<L>(full_group_characters()[0]));
  std::vector<double> x(static_cast<std::size_t>(h.dim), 1.0), y(x.size());
  const double s = median_seconds(51, [&] { fast::multiply(h, x.data(), y.data()); });
  std::printf("L = %d, generic, (+,+): dim %d, one product %.3f ms\n", L, h.dim, 1e3 * s);
}

void products() {
  product_row<14>();
  product_row<16>();
  product_row<18>();
}

void choice(int max_sites) {
  compare_libraries<14>("generic", generic, 5);
  compare_libraries<14>("ferromagnet", ferromagnet, 5);
  if (max_sites < 16) return;
  compare_libraries<16>("generic", generic, 3);
  compare_libraries<16>("ferromagnet", ferromagnet, 3);
  if (max_sites < 18) return;
  compare_libraries<18>("generic", generic, 3);
  compare_libraries<18>("ferromagnet", ferromagnet, 3);
}

void crossover() {
  std::printf("   L  s    dim     dense ms    Krylov ms  dense/Krylov\n");
  for (const Couplings* p : {&generic, &ferromagnet}) {
    std::printf("%s\n", p == &generic ? "generic" : "ferromagnet");
    crossover_row<8>(*p, 0);
    crossover_row<8>(*p, 3);
    crossover_row<10>(*p, 0);
    crossover_row<10>(*p, 3);
    crossover_row<11>(*p, 0);
    crossover_row<11>(*p, 3);
    crossover_row<12>(*p, 0);
    crossover_row<12>(*p, 3);
    crossover_row<13>(*p, 0);
    crossover_row<14>(*p, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "choice") {
    choice(argc > 2 ? std::atoi(argv[2]) : 18);
  } else if (what == "products") {
    products();
  } else if (what == "crossover") {
    crossover();
  } else {
    std::fprintf(stderr, "usage: %s choice [L] | crossover | products\n", argv[0]);
    return 2;
  }
  return 0;
}
