#include "fast/threads.hpp"

#include <gtest/gtest.h>

#ifdef QUENCH_OPENMP
#include <omp.h>
extern "C" int openblas_get_num_threads();
#endif

namespace {

#ifdef QUENCH_OPENMP
// OpenBLAS's OpenMP build sets OpenMP's default team size along with its own count: the
// engine's regions must still get the count the process started with. Alone in its binary:
// it needs a process in which nothing has started the threads yet.
TEST(Threads, BlasOnOneThreadRegionsOnTheStartingCount) {
  omp_set_num_threads(3);  // as OMP_NUM_THREADS=3 would have it
  fast::start_threads();
  EXPECT_EQ(openblas_get_num_threads(), 1);
  EXPECT_EQ(fast::region_threads(), 3);
  int team = 0;
#pragma omp parallel num_threads(fast::region_threads())
  {
#pragma omp single
    team = omp_get_num_threads();
  }
  EXPECT_EQ(team, 3);
}
#endif

}  // namespace
