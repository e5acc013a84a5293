#include "fast/propagator.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_output.hpp"
#include "tensor/tensor.hpp"

// The propagator against exponentials built here: a two-level system in closed form, and
// random blocks through a Taylor series with scaling and squaring in long double. Both at
// order-one couplings (the Chebyshev expansion) and at couplings so strong that the block's
// eigenvectors take over, over the whole sweep, so that a phase lost between two blocks of
// times shows. Blocks larger than a 12-site chain's hold their Chebyshev vectors a chunk at a
// time: with the dimension thresholds lowered, small matrices take that route too, and are
// checked against their eigenvectors from LAPACK at many chunks and at each edge of a chunk.

namespace {

using namespace fast;

typedef std::complex<long double> lcplx;
typedef std::vector<std::vector<lcplx>> LMatrix;

struct DenseCase {
  std::string name;
  std::vector<double> h;  // column-major, symmetric
  int dim;
};

std::vector<double> random_symmetric(int dim, double scale, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> h(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int b = 0; b < dim; ++b)
    for (int a = 0; a <= b; ++a) {
      // Sparse like a chain block: about a third of the entries off the diagonal vanish.
      const double v = (a != b && (a + 2 * b) % 3 == 0) ? 0.0 : scale * u(gen);
      h[a + b * dim] = v;
      h[b + a * dim] = v;
    }
  return h;
}

// Gershgorin's interval: the spectrum lies inside it whatever the matrix.
void gershgorin(const std::vector<double>& h, int dim, double& lower, double& upper) {
  lower = INFINITY;
  upper = -INFINITY;
  for (int a = 0; a < dim; ++a) {
    double off = 0.0;
    for (int b = 0; b < dim; ++b)
      if (b != a) off += std::abs(h[a + b * dim]);
    lower = std::min(lower, h[a + a * dim] - off);
    upper = std::max(upper, h[a + a * dim] + off);
  }
}

LMatrix multiply(const LMatrix& x, const LMatrix& y) {
  const std::size_t d = x.size();
  LMatrix z(d, std::vector<lcplx>(d, 0.0L));
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t k = 0; k < d; ++k)
      for (std::size_t j = 0; j < d; ++j) z[i][j] += x[i][k] * y[k][j];
  return z;
}

// exp(-i H T) by a Taylor series of exp(-i H T / 2^s) with |H T| / 2^s < 1/2, squared s times.
LMatrix dense_exponential(const std::vector<double>& h, int dim, double T) {
  long double norm = 0.0L;
  for (double v : h) norm = std::max(norm, static_cast<long double>(std::abs(v)) * dim);
  int squarings = 0;
  while (norm * T / std::ldexp(1.0L, squarings) > 0.5L) ++squarings;
  const long double step = T / std::ldexp(1.0L, squarings);
  LMatrix a(dim, std::vector<lcplx>(dim, 0.0L));
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) a[i][j] = lcplx(0.0L, -step * h[i + j * dim]);
  LMatrix sum(dim, std::vector<lcplx>(dim, 0.0L)), term = sum;
  for (int i = 0; i < dim; ++i) sum[i][i] = term[i][i] = 1.0L;
  for (int k = 1; k <= 30; ++k) {
    term = multiply(term, a);
    for (auto& row : term)
      for (lcplx& x : row) x /= static_cast<long double>(k);
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j) sum[i][j] += term[i][j];
  }
  for (int s = 0; s < squarings; ++s) sum = multiply(sum, sum);
  return sum;
}

// Runs the propagator over the whole sweep and hands every time's state to check(t, re, im).
template <class Check>
void sweep_with(Propagator& p, Check&& check) {
  const std::vector<double> times = sweep_times();
  for (std::size_t first = 0; first < times.size(); first += times_per_block) {
    const int count = static_cast<int>(std::min<std::size_t>(times_per_block, times.size() - first));
    p.evolve_block(times, first, count);
    for (int t = 0; t < count; ++t)
      check(first + t, times[first + t], p.real_parts() + t * p.dim(),
            p.imaginary_parts() + t * p.dim());
  }
}

std::vector<double> random_state(int dim, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  std::vector<double> psi(dim);
  double norm = 0.0;
  for (double& x : psi) {
    x = g(gen);
    norm += x * x;
  }
  for (double& x : psi) x /= std::sqrt(norm);
  return psi;
}

// H = c + a sz + b sx on two levels: exp(-i H T) = exp(-i c T) (cos wT - i sin wT (a sz + b sx) / w).
TEST(Propagator, TwoLevelSystemMatchesTheClosedFormAtEveryTime) {
  const struct {
    const char* name;
    double c, a, b;
    bool through_eigenvectors;
  } cases[] = {
      {"order one", 0.3, 0.7, -0.4, false},
      {"offset far from zero", 40.0, 0.5, 0.25, false},
      {"strong couplings", 1.5e3, -2.0e4, 3.0e4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> h = {c.c + c.a, c.b, c.b, c.c - c.a};
    const CsrBlock block = csr_of(h, 2);
    double lower = 0.0, upper = 0.0;
    gershgorin(h, 2, lower, upper);
    const std::vector<double> psi = {0.6, -0.8};
    Propagator p(block, lower, upper, psi);
    EXPECT_EQ(p.through_eigenvectors(), c.through_eigenvectors);
    const double w = std::hypot(c.a, c.b);
    const double scale = std::max(1.0, std::abs(c.c) + w);
    double worst = 0.0;
    sweep_with(p, [&](std::size_t, double T, const double* re, const double* im) {
      const std::complex<double> phase = std::exp(std::complex<double>(0.0, -c.c * T));
      const std::complex<double> cw = std::cos(w * T), sw = std::sin(w * T) / w;
      const std::complex<double> i(0.0, 1.0);
      const std::complex<double> exact[2] = {
          phase * (cw * psi[0] - i * sw * (c.a * psi[0] + c.b * psi[1])),
          phase * (cw * psi[1] - i * sw * (c.b * psi[0] - c.a * psi[1]))};
      for (int k = 0; k < 2; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - exact[k]));
    });
    // The phase c T reaches 1.5e5 at the strong couplings: its rounding alone is 1e-11.
    EXPECT_LT(worst, 1e-13 * scale * 100.0);
  }
}

TEST(Propagator, RandomBlocksMatchADenseExponentialOverTheSweep) {
  const struct {
    const char* name;
    int dim;
    double scale;
    bool through_eigenvectors;
  } cases[] = {
      {"order one", 12, 1.0, false},
      {"a single row", 1, 0.7, false},
      {"strong couplings", 12, 300.0, true},
      {"a wide spectrum, still expanded", 24, 4.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> h = random_symmetric(c.dim, c.scale, 17u + c.dim);
    double lower = 0.0, upper = 0.0;
    gershgorin(h, c.dim, lower, upper);
    const CsrBlock block = csr_of(h, c.dim);
    const std::vector<double> psi = random_state(c.dim, 5u);
    Propagator p(block, lower, upper, psi);
    EXPECT_EQ(p.through_eigenvectors(), c.through_eigenvectors);
    double worst = 0.0;
    sweep_with(p, [&](std::size_t index, double T, const double* re, const double* im) {
      if (index % 97 != 0 && index != 9999) return;  // the exponential is dear: sampled times
      const LMatrix u = dense_exponential(h, c.dim, T);
      for (int i = 0; i < c.dim; ++i) {
        lcplx exact = 0.0L;
        for (int j = 0; j < c.dim; ++j) exact += u[i][j] * static_cast<long double>(psi[j]);
        const std::complex<double> got(re[i], im[i]);
        worst = std::max(worst, std::abs(got - std::complex<double>(exact)));
      }
    });
    // The phases reach |H| T ~ 1e5 at the strong couplings, whose rounding sets the scale.
    EXPECT_LT(worst, 1e-14 * std::max(1.0, c.scale * c.dim) * 100.0);
  }
}

TEST(Propagator, RefusesWhatLiesOutsideItsRange) {
  const std::vector<double> h = random_symmetric(4, 1.0, 3u);
  const CsrBlock block = csr_of(h, 4);
  const std::vector<double> psi = random_state(4, 1u);
  EXPECT_THROW(Propagator(block, 1.0, -1.0, psi), std::invalid_argument);
  EXPECT_THROW(Propagator(block, -1.0, INFINITY, psi), std::invalid_argument);
  EXPECT_THROW(Propagator(block, -5.0, 5.0, random_state(3, 1u)), std::invalid_argument);

  Propagator p(block, -5.0, 5.0, psi);
  const std::vector<double> times = sweep_times();
  EXPECT_THROW(p.evolve_block(times, times_per_block, times_per_block), std::logic_error);
  EXPECT_THROW(p.evolve_block(times, 0, times_per_block + 1), std::logic_error);
  p.evolve_block(times, 0, times_per_block);
  EXPECT_THROW(p.evolve_block(times, 0, times_per_block), std::logic_error);
}

// psi(T) = Z exp(-i E T) Z^T psi from LAPACK's eigenvectors of the test matrix: exact for every T
// up to the phases' rounding, which grows as |E| T eps.
struct EigenEvolution {
  int dim;
  std::vector<double> energies, modes, weights;

  EigenEvolution(std::vector<double> h, int d, const std::vector<double>& psi)
      : dim(d), energies(d), modes(static_cast<std::size_t>(d) * d), weights(d, 0.0) {
    int found = 0, info = 0;
    mysyevr('V', d, h.data(), d, 1, d, energies.data(), modes.data(), d, &found, &info);
    EXPECT_EQ(info, 0);
    for (int k = 0; k < d; ++k)
      for (int i = 0; i < d; ++i) weights[k] += modes[i + static_cast<std::size_t>(k) * d] * psi[i];
  }

  std::complex<double> at(int i, double T) const {
    std::complex<double> sum = 0.0;
    for (int k = 0; k < dim; ++k)
      sum += modes[i + static_cast<std::size_t>(k) * dim] * weights[k] *
             std::exp(std::complex<double>(0.0, -energies[k] * T));
    return sum;
  }
};

// Routes that send every block, however small, through the chunks of the expansion.
const RouteLimits chunked_only{0, 0};

// An interval holding the spectrum whose whole blocks of times need a number of terms that
// leaves `remainder` of them in the last chunk, and at least min_terms in all.
void interval_leaving(int remainder, long min_terms, double& lower, double& upper) {
  const double middle = 0.5 * (lower + upper);
  for (double half = 0.5 * (upper - lower);; half += 0.05) {
    const SpectralWindow w = spectral_window(middle - half, middle + half);
    const long terms = chebyshev_terms(w.half_width * block_span, 1L << 30);
    if (terms >= min_terms && terms % chunk_terms == remainder) {
      lower = middle - half;
      upper = middle + half;
      return;
    }
  }
}

// Terms far past one chunk (h block_span ~ 500 takes nine), and the edges of a chunk: a last
// chunk of one or two vectors starts its recurrence from the previous chunk's two last, and a
// full last chunk leaves none over.
TEST(ChunkedExpansion, MatchesTheEigenvectorsOfTheBlockOverTheSweep) {
  const struct {
    const char* name;
    int dim;
    double scale;
    int remainder;  // terms of the last chunk of a whole block of times, 0 for a full one
    long min_terms;
  } cases[] = {
      {"many chunks", 40, 70.0, 17, 500},
      {"a last chunk of one vector", 16, 8.0, 1, 65},
      {"a last chunk of two vectors", 16, 8.0, 2, 129},
      {"full chunks only", 24, 10.0, 0, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> h = random_symmetric(c.dim, c.scale, 29u + c.dim);
    double lower = 0.0, upper = 0.0;
    gershgorin(h, c.dim, lower, upper);
    interval_leaving(c.remainder, c.min_terms, lower, upper);
    const CsrBlock block = csr_of(h, c.dim);
    const std::vector<double> psi = random_state(c.dim, 7u);
    Propagator p(block, lower, upper, psi, chunked_only);
    ASSERT_FALSE(p.through_eigenvectors());
    const EigenEvolution exact(h, c.dim, psi);
    double norm = 0.0;
    for (double e : exact.energies) norm = std::max(norm, std::abs(e));
    double worst = 0.0;
    sweep_with(p, [&](std::size_t index, double T, const double* re, const double* im) {
      // Every time of the first blocks, then a sample: the phases pass from block to block.
      if (index >= 3 * times_per_block && index % 89 != 0 && index != 9999) return;
      for (int i = 0; i < c.dim; ++i) {
        const double error = std::abs(std::complex<double>(re[i], im[i]) - exact.at(i, T));
        // Both routes round the phase |E| T at eps; the expansion adds a few eps per block.
        worst = std::max(worst, error / (1e-15 * (norm * T + 10.0 * (index / times_per_block + 1))));
      }
    });
    EXPECT_LT(worst, 20.0);
  }
}

// Within one chunk the chunked route makes the same vectors, coefficients and single product as
// the block that holds all its vectors, to the bit; past one chunk the sums are taken in another
// order, and agree to rounding.
TEST(ChunkedExpansion, OneChunkIsTheAllVectorsResultToTheBit) {
  const struct {
    const char* name;
    double scale;
    bool one_chunk;
  } cases[] = {
      {"order one, one chunk", 1.0, true},
      {"several chunks", 6.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int dim = 48;
    const std::vector<double> h = random_symmetric(dim, c.scale, 3u);
    double lower = 0.0, upper = 0.0;
    gershgorin(h, dim, lower, upper);
    const SpectralWindow w = spectral_window(lower, upper);
    ASSERT_EQ(chebyshev_terms(w.half_width * block_span, 1000) <= chunk_terms, c.one_chunk);
    const CsrBlock block = csr_of(h, dim);
    const std::vector<double> psi = random_state(dim, 11u);
    // All vectors at once and never the eigenvectors, which would be cheaper at this size.
    const RouteLimits all_vectors_expanded{dim, 0};
    Propagator all(block, lower, upper, psi, all_vectors_expanded);
    Propagator chunked(block, lower, upper, psi, chunked_only);
    ASSERT_FALSE(all.through_eigenvectors());
    ASSERT_FALSE(chunked.through_eigenvectors());
    const std::vector<double> times = sweep_times();
    double worst = 0.0;
    bool identical = true;
    for (std::size_t first = 0; first < times.size(); first += times_per_block) {
      const int count = static_cast<int>(std::min<std::size_t>(times_per_block, times.size() - first));
      all.evolve_block(times, first, count);
      chunked.evolve_block(times, first, count);
      for (const auto part : {&Propagator::real_parts, &Propagator::imaginary_parts}) {
        const double *x = (all.*part)(), *y = (chunked.*part)();
        identical = identical && std::memcmp(x, y, sizeof(double) * dim * count) == 0;
        for (int k = 0; k < dim * count; ++k) worst = std::max(worst, std::abs(x[k] - y[k]));
      }
    }
    if (c.one_chunk) {
      EXPECT_TRUE(identical);
    }
    EXPECT_LT(worst, 1e-12);
  }
}

// Above the all-vectors bound a block goes through its eigenvectors only while their matrix is
// allowed and they are cheaper; above the eigenvector bound it is expanded at any width.
TEST(ChunkedExpansion, LargeBlocksTakeTheEigenvectorsOnlyUpToTheirBound) {
  const RouteLimits routes{4, 20};
  const struct {
    const char* name;
    int dim;
    double scale;
    bool through_eigenvectors;
  } cases[] = {
      {"within the bound, strong couplings", 12, 300.0, true},
      {"within the bound, order one", 12, 1.0, false},
      {"past the bound, strong couplings", 24, 300.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> h = random_symmetric(c.dim, c.scale, 5u);
    double lower = 0.0, upper = 0.0;
    gershgorin(h, c.dim, lower, upper);
    const std::vector<double> psi = random_state(c.dim, 2u);
    const CsrBlock block = csr_of(h, c.dim);
    Propagator p(block, lower, upper, psi, routes);
    EXPECT_EQ(p.through_eigenvectors(), c.through_eigenvectors);
    // One block of times against the eigenvectors, whichever the route.
    const std::vector<double> times = sweep_times();
    p.evolve_block(times, 0, times_per_block);
    const EigenEvolution exact(h, c.dim, psi);
    for (int t = 0; t < times_per_block; t += 9)
      for (int i = 0; i < c.dim; ++i)
        EXPECT_LT(std::abs(std::complex<double>(p.real_parts()[t * c.dim + i],
                                                p.imaginary_parts()[t * c.dim + i]) -
                           exact.at(i, times[t])),
                  1e-10);
  }
}

}  // namespace
