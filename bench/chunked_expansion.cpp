// The rate of the chunked Chebyshev expansion of a large sector block, in floating-point
// operations per second as fast::sweep_operations counts them: the figure that turns the
// evolution's budget (fast::sweep_budget) into hours at a given chain length.
//
//   chunked_expansion [--blocks B] [--entries E] [--width W] DIM...
//
// For each dimension a random symmetric sparse block with about E entries a row (default 40,
// a 20-site chain's), spectrum within [-W, W] (default 800: several chunks per block of
// times), is evolved over B blocks of 64 times (default 4); prints "DIM TERMS SECONDS-PER-BLOCK
// OPERATIONS-PER-SECOND SECONDS-PER-SWEEP". The cost does not depend on the values.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fast/csr_block.hpp"
#include "fast/propagator.hpp"
#include "fast/sector_hamiltonian.hpp"
#include "run_output.hpp"

namespace {

// Entries at random columns, symmetrised; the row sums scaled to `width` bound the spectrum.
fast::CsrBlock random_block(int dim, int entries, double width, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> column(0, dim - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(dim));
  for (int i = 0; i < dim; ++i)
    for (int k = 0; k < entries / 2; ++k) {
      const int j = column(rng);
      const double v = value(rng);
      rows[i].push_back({j, v});
      if (j != i) rows[j].push_back({i, v});
    }
  fast::CsrRowBuilder builder(dim);
  for (const auto& row : rows) {
    for (const auto& e : row) builder.add(e.first, e.second);
    builder.finish_row();
  }
  fast::CsrBlock h = builder.take();
  const double scale = width / fast::row_sum_bound(h);
  for (double& v : h.value) v *= scale;
  return h;
}

void measure(int dim, int entries, double width, int blocks, std::mt19937_64& rng) {
  const fast::CsrBlock h = random_block(dim, entries, width, rng);
  std::vector<double> psi(static_cast<std::size_t>(dim), 1.0 / std::sqrt(double(dim)));
  fast::Propagator p(h, -width, width, psi);
  const std::vector<double> times = sweep_times();
  typedef std::chrono::steady_clock clock;
  const clock::time_point start = clock::now();
  for (int b = 0; b < blocks; ++b)
    p.evolve_block(times, static_cast<std::size_t>(b) * fast::times_per_block,
                   fast::times_per_block);
  const double per_block =
      std::chrono::duration<double>(clock::now() - start).count() / blocks;
  const fast::SpectralWindow w = fast::spectral_window(-width, width);
  const long terms = fast::chebyshev_terms(w.half_width * fast::block_span, fast::bessel_max_count);
  const double rate = fast::sweep_operations(dim, h.column.size(), terms) /
                      (per_block * fast::blocks_per_sweep);
  std::printf("%d %ld %.3g %.3g %.3g\n", dim, terms, per_block, rate,
              per_block * fast::blocks_per_sweep);
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 4, entries = 40;
  double width = 800.0;
  std::vector<int> dims;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--blocks" && i + 1 < argc) blocks = std::atoi(argv[++i]);
    else if (arg == "--entries" && i + 1 < argc) entries = std::atoi(argv[++i]);
    else if (arg == "--width" && i + 1 < argc) width = std::atof(argv[++i]);
    else if (std::atoi(arg.c_str()) > 0) dims.push_back(std::atoi(arg.c_str()));
    else {
      std::fprintf(stderr, "usage: chunked_expansion [--blocks B] [--entries E] [--width W] DIM...\n");
      return 2;
    }
  }
  std::mt19937_64 rng(12345);
  for (int dim : dims) measure(dim, entries, width, blocks, rng);
  return 0;
}
