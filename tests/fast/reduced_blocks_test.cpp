#include "fast/reduced_blocks.hpp"
#include "support/oracle.hpp"
#include "support/zheev_trace_norm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

// fast::ReducedBlocks on one sector block whose elements are the amplitudes themselves, with a
// pure reference state: the error probabilities of several times against 1/2 - |D|_1 / 4, D
// written out entry by entry and its eigenvalues from LAPACK's zheev (through mysheev).

namespace {

typedef std::complex<double> cplx;

// A random vector of n entries whose squares add up to weight, reproducible from the seed.
std::vector<cplx> random_state(std::size_t n, double weight, unsigned seed) {
  std::vector<cplx> v = testing_support::random_state(static_cast<int>(n), seed);
  for (cplx& z : v) z *= std::sqrt(weight);
  return v;
}

double plain_error_probability(int rows, int cols, const std::vector<cplx>& ref,
                               const std::vector<cplx>& m) {
  std::vector<cplx> d(std::size_t(rows) * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < rows; ++i) {
      cplx sum(0.0, 0.0);
      for (int c = 0; c < cols; ++c)
        sum += ref[i + c * rows] * std::conj(ref[j + c * rows]) -
               m[i + c * rows] * std::conj(m[j + c * rows]);
      d[i + j * rows] = sum;
    }
  return 0.5 - 0.25 * testing_support::zheev_trace_norm(d, rows);
}

// A 32 x 48 block, reference a b^T of weight 0.6. The times: more weight than the reference
// along it and a little elsewhere (no positive eigenvalue: the Lanczos run is handed back and
// the difference reduced whole), a generic state, the reference itself, the reference nudged,
// and a fifth time for a group of four left part empty.
TEST(PureReference, ErrorProbabilitiesMatchTheWholeDifference) {
  const int rows = 32, cols = 48, count = 5;
  const std::size_t size = std::size_t(rows) * cols;
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal;
  unsigned seed = 17;
  const auto unit = [&](int n) { return random_state(std::size_t(n), 1.0, ++seed); };
  const std::vector<cplx> a = unit(rows), b = unit(cols);
  std::vector<cplx> ref(size);
  for (int c = 0; c < cols; ++c)
    for (int i = 0; i < rows; ++i) ref[i + c * rows] = std::sqrt(0.6) * a[i] * b[c];
  std::vector<std::vector<cplx>> states(count, std::vector<cplx>(size));
  // Noise N with N conj(b) = 0, so that M M^H = 0.7 a a^H + N N^H has no cross terms.
  std::vector<cplx> noise(size);
  for (cplx& z : noise) z = 0.005 * cplx(normal(rng), normal(rng));
  for (int i = 0; i < rows; ++i) {
    cplx along(0.0, 0.0);
    for (int c = 0; c < cols; ++c) along += noise[i + c * rows] * std::conj(b[c]);
    for (int c = 0; c < cols; ++c) noise[i + c * rows] -= along * b[c];
  }
  for (std::size_t e = 0; e < size; ++e) states[0][e] = std::sqrt(0.7 / 0.6) * ref[e] + noise[e];
  const std::vector<cplx> generic = unit(static_cast<int>(size));
  for (std::size_t e = 0; e < size; ++e) states[1][e] = std::sqrt(0.8) * generic[e];
  states[2] = ref;
  for (std::size_t e = 0; e < size; ++e) states[3][e] = ref[e] + 1e-6 * cplx(normal(rng), 0.0);
  for (std::size_t e = 0; e < size; ++e) states[4][e] = std::sqrt(0.5) * generic[e];

  fast::ReducedBlocks blocks;
  blocks.begin_block(rows, cols);
  for (std::size_t e = 0; e < size; ++e) {
    blocks.add_term(0, static_cast<int>(e), 1.0);
    blocks.end_element();
  }
  std::vector<double> ref_re(size), ref_im(size), re(size * count), im(size * count);
  for (std::size_t e = 0; e < size; ++e) {
    ref_re[e] = ref[e].real();
    ref_im[e] = ref[e].imag();
    for (int t = 0; t < count; ++t) {
      re[t * size + e] = states[t][e].real();
      im[t * size + e] = states[t][e].imag();
    }
  }
  blocks.set_reference({fast::Amplitudes{ref_re.data(), ref_im.data(), 0}});
  std::vector<double> pe(count);
  blocks.eval({fast::Amplitudes{re.data(), im.data(), size}}, count, pe.data());
  for (int t = 0; t < count; ++t)
    EXPECT_NEAR(pe[t], plain_error_probability(rows, cols, ref, states[t]), 1e-13)
        << "time " << t;
  EXPECT_NEAR(pe[2], 0.5, 1e-14);
}

// One sector block whose elements are the amplitudes themselves, described to `blocks`.
void describe_identity_block(fast::ReducedBlocks& blocks, int rows, int cols) {
  blocks.begin_block(rows, cols);
  for (int e = 0; e < rows * cols; ++e) {
    blocks.add_term(0, e, 1.0);
    blocks.end_element();
  }
}

struct SplitStates {
  std::vector<double> re, im;
};

SplitStates split(const std::vector<std::vector<cplx>>& states) {
  SplitStates out;
  for (const std::vector<cplx>& state : states)
    for (const cplx& z : state) {
      out.re.push_back(z.real());
      out.im.push_back(z.imag());
    }
  return out;
}

struct Shape {
  int rows, cols;
  bool zero_reference;
};

// Generic references and states (of full rank) over the shapes where the difference is formed
// whole (few rows, an odd and an even number of them as many columns as rows, seven rows,
// whose second group of rows is three wide, the largest
// order laid side by side and the first one after it, reduced one by one), few columns below
// many rows (the low-rank route, side by side with a reference of rank 3, 5 and 6, which its
// projections take four columns at a time and the rest after, and past order 64 one by one),
// and a reference of rank zero. Six times: the second group of four half empty.
TEST(ReducedBlocks, GenericStatesMatchTheWholeDifferenceOnEveryShape) {
  const Shape shapes[] = {{1, 40, false},   {3, 5, false},   {7, 9, false},   {16, 16, false},
                          {17, 17, false},  {64, 64, false},  {65, 70, false}, {40, 3, false},
                          {41, 5, false},   {30, 6, false},   {160, 40, false}, {6, 9, true}};
  const int count = 6;
  unsigned seed = 5;
  for (const Shape& shape : shapes) {
    const std::size_t size = std::size_t(shape.rows) * shape.cols;
    const auto state = [&](double weight) { return random_state(size, weight, ++seed); };
    const std::vector<cplx> ref = shape.zero_reference ? std::vector<cplx>(size) : state(0.6);
    std::vector<std::vector<cplx>> states;
    for (int t = 0; t < count; ++t) states.push_back(state(0.3 + 0.1 * t));
    for (std::size_t e = 0; e < size; ++e) states[2][e] = ref[e];
    fast::ReducedBlocks blocks;
    describe_identity_block(blocks, shape.rows, shape.cols);
    const SplitStates r = split({ref}), s = split(states);
    blocks.set_reference({fast::Amplitudes{r.re.data(), r.im.data(), 0}});
    std::vector<double> pe(count);
    blocks.eval({fast::Amplitudes{s.re.data(), s.im.data(), size}}, count, pe.data());
    for (int t = 0; t < count; ++t)
      EXPECT_NEAR(pe[t], plain_error_probability(shape.rows, shape.cols, ref, states[t]), 1e-13)
          << shape.rows << " x " << shape.cols << ", time " << t;
  }
}

// A NaN among the amplitudes of a time is reported, not turned into a number.
TEST(ReducedBlocks, NonFiniteAmplitudesAreReported) {
  for (const int rows : {3, 16, 65}) {
    const int cols = rows, count = 5;
    const std::size_t size = std::size_t(rows) * cols;
    std::vector<double> ref_re(size, 0.0), ref_im(size, 0.0), re(size * count, 0.01),
        im(size * count, 0.0);
    for (int i = 0; i < rows; ++i) ref_re[i + std::size_t(i) * rows] = 1.0 / rows;
    re[3 * size + 7] = std::nan("");
    fast::ReducedBlocks blocks;
    describe_identity_block(blocks, rows, cols);
    blocks.set_reference({fast::Amplitudes{ref_re.data(), ref_im.data(), 0}});
    std::vector<double> pe(count);
    EXPECT_THROW(blocks.eval({fast::Amplitudes{re.data(), im.data(), size}}, count, pe.data()),
                 std::runtime_error)
        << rows << " rows";
  }
}

}  // namespace
