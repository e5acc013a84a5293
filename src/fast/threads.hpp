#ifndef QUENCH_FAST_THREADS_HPP
#define QUENCH_FAST_THREADS_HPP

// How many threads the engine's own parallel regions use, and the BLAS kept to one thread
// everywhere else. The wide build's OpenBLAS is the OpenMP one: called inside a parallel
// region it runs on the calling thread, but outside one it would split a call over
// omp_get_max_threads() threads, and how a call is split may change its last bits. So at
// start-up the count is read from OMP_NUM_THREADS once and OpenBLAS is set to one thread;
// that call also sets OpenMP's own default to one, which is why every region names its count
// (num_threads(region_threads())) instead of taking the default.

namespace fast {

// Reads the count and turns the BLAS to one thread, once; before the first BLAS call, so that
// no call is split over threads. Without OpenMP the count is 1 and the BLAS is left alone.
void start_threads();

// The count for a parallel region (starts the threads first if nobody did).
int region_threads();

// Changes the count of the calling thread's regions without touching the BLAS: for the tests
// that run one computation at several counts in one process.
void set_region_threads(int count);

// A run's count for the regions it starts from the calling thread, for its lifetime; 0 keeps
// the process's. The default build has no regions and keeps 1 whatever is asked.
class ScopedRegionThreads {
 public:
  explicit ScopedRegionThreads(int threads);
  ~ScopedRegionThreads();
  ScopedRegionThreads(const ScopedRegionThreads&) = delete;
  ScopedRegionThreads& operator=(const ScopedRegionThreads&) = delete;

 private:
  int saved_;
  int saved_default_ = 1;  // the calling thread's OpenMP default, restored at the end
};

}  // namespace fast

#endif
