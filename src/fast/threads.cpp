#include "fast/threads.hpp"

#include <algorithm>

#ifdef QUENCH_OPENMP
#include <omp.h>
extern "C" void openblas_set_num_threads(int count);
#endif

namespace fast {

namespace {

int count = 0;  // 0 until start_threads has run

}  // namespace

void start_threads() {
  if (count > 0) return;
#ifdef QUENCH_OPENMP
  count = std::max(1, omp_get_max_threads());
  openblas_set_num_threads(1);
#else
  count = 1;
#endif
}

int region_threads() {
  start_threads();
  return count;
}

void set_region_threads(int threads) {
  start_threads();
  count = std::max(1, threads);
}

}  // namespace fast
