// Seconds per eigenvalues-only Hermitian decomposition, through the same call the
// straightforward route makes once per time step on the difference of two reduced matrices.
//
//   zheev_cost [--min-seconds S] SIZE...
//
// prints one line "SIZE SECONDS" per size: the mean over as many calls as fit in S seconds
// (default 1, at least one call). The matrix is a random Hermitian one of trace zero; the
// cost of this driver hardly depends on the values.
#include <chrono>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cost_main.hpp"

#include "tensor/tensor_matrix.hpp"
#include "tensor/tensor_vector.hpp"

namespace {

typedef tensormatrix<std::complex<double>> mtx;

mtx random_traceless_hermitian(int size, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  mtx a(size, size);
  for (int i = 0; i < size; ++i) {
    a(i, i) = normal(rng);
    for (int j = 0; j < i; ++j) {
      a(i, j) = std::complex<double>(normal(rng), normal(rng));
      a(j, i) = std::conj(a(i, j));
    }
  }
  const std::complex<double> shift = a.trace() / double(size);
  for (int i = 0; i < size; ++i) a(i, i) -= shift;
  return a;
}

double seconds_per_call(int size, double min_seconds, std::mt19937_64& rng) {
  mtx a = random_traceless_hermitian(size, rng);
  tensorvector<double> ev(size, 0.0);
  typedef std::chrono::steady_clock clock;
  const clock::time_point start = clock::now();
  int calls = 0;
  double elapsed = 0.0;
  do {
    const int info = a.Diagonalize<HERMITIAN>(ev.data(), false);
    if (info != 0) {
      std::cerr << "zheev_cost: no convergence at size " << size << " (info " << info << ")\n";
      std::exit(1);
    }
    ++calls;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < min_seconds);
  return elapsed / calls;
}

}  // namespace

int main(int argc, char** argv) { return cost_main(argc, argv, "zheev_cost", seconds_per_call); }
