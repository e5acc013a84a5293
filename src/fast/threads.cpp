#include "fast/threads.hpp"

#include <algorithm>

#ifdef QUENCH_OPENMP
#include <omp.h>
extern "C" void openblas_set_num_threads(int count);
#endif

namespace fast {

namespace {

// The process's count, read once (a function-local static is initialised once even when two
// runs start at the same time).
int process_count() {
  static const int count = [] {
#ifdef QUENCH_OPENMP
    const int threads = std::max(1, omp_get_max_threads());
    openblas_set_num_threads(1);
    return threads;
#else
    return 1;
#endif
  }();
  return count;
}

// A run's own count, for the regions started from the thread that runs it; 0 for the
// process's. Per thread, so that two runs in two threads each keep theirs.
thread_local int run_count = 0;

}  // namespace

void start_threads() { process_count(); }

int region_threads() {
  const int process = process_count();
  return run_count > 0 ? run_count : process;
}

void set_region_threads(int threads) {
  start_threads();
  run_count = std::max(1, threads);
}

// OpenMP's default team size is per thread, and the OpenMP OpenBLAS resizes its own team to the
// calling thread's default at every call: a thread that did not start the process still has
// the size OMP_NUM_THREADS gave it, so the run sets it to one for itself, as start_threads did
// for the main thread, lest the library split its calls (and their last bits) again.
ScopedRegionThreads::ScopedRegionThreads(int threads) : saved_(run_count) {
  start_threads();
#ifdef QUENCH_OPENMP
  saved_default_ = omp_get_max_threads();
  omp_set_num_threads(1);
  if (threads > 0) run_count = threads;
#else
  static_cast<void>(threads);
#endif
}

ScopedRegionThreads::~ScopedRegionThreads() {
  run_count = saved_;
#ifdef QUENCH_OPENMP
  omp_set_num_threads(saved_default_);
#endif
}

}  // namespace fast
