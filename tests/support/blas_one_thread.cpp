// Linked into every test of the wide build: the BLAS on one thread outside the engine's
// regions from the start, as the binary sets it (fast::start_threads), whether or not a test
// starts the engine's threads. The OpenMP OpenBLAS would otherwise split each call made
// outside a region over OpenMP's default count of threads, every small call a barrier. Setting
// the library's count also sets OpenMP's default, which is put back: the regions take it.

#include <omp.h>

extern "C" void openblas_set_num_threads(int count);

namespace {

const bool blas_on_one_thread = [] {
  const int regions = omp_get_max_threads();
  openblas_set_num_threads(1);
  omp_set_num_threads(regions);
  return true;
}();

}  // namespace
