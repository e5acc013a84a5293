// Seconds per time step of the straightforward evolution at a given basis size: the call
// evolve() of the straightforward route, two dense complex matrix-vector products and the
// phases between them.
//
//   evolve_cost [--min-seconds S] SIZE...
//
// prints one line "SIZE SECONDS" per size: the mean over as many calls as fit in S seconds
// (default 1, at least one call). Their cost does not depend on the values, so the matrix
// is random; at the largest sizes it does not fit any cache, as in a run.
#include <chrono>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cost_main.hpp"

#include "PE.hpp"

namespace {

double seconds_per_call(int size, double min_seconds, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  mtx evecs(size, size);
  for (int i = 0; i < size * size; ++i) evecs[i] = uniform(rng);
  tensorvector<double> evals(size, 0.0);
  state initial(size, 0.0);
  for (int k = 0; k < size; ++k) {
    evals[k] = uniform(rng);
    initial[k] = std::complex<double>(uniform(rng), uniform(rng));
  }
  typedef std::chrono::steady_clock clock;
  const clock::time_point start = clock::now();
  int calls = 0;
  double elapsed = 0.0;
  double sink = 0.0;  // keeps the result alive
  do {
    const state evolved = evolve(initial, evecs, evals, 0.01 * calls);
    sink += std::abs(evolved[0]);
    ++calls;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < min_seconds);
  if (sink < 0.0) std::cout << sink;
  return elapsed / calls;
}

}  // namespace

int main(int argc, char** argv) { return cost_main(argc, argv, "evolve_cost", seconds_per_call); }
