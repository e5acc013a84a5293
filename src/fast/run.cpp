#include "fast/run.hpp"

#include <algorithm>
#include <mutex>

#include "config.hpp"
#include "fast/dispatch.hpp"
#include "fast/memory_need.hpp"
#include "fast/threads.hpp"
#include "platform.hpp"

namespace fast {

namespace {

#ifndef QUENCH_OPENMP
// The default build's serial OpenBLAS keeps its work buffers without locks: two runs calling it
// at once from two threads corrupt each other's products. Runs of one process therefore take
// turns there; the wide build's OpenMP OpenBLAS may be called from any thread.
std::mutex serial_blas;
#endif

}  // namespace

void run(const RunRequest& request, RunConsumer& out) {
  validate(request);
#ifndef QUENCH_OPENMP
  const std::lock_guard<std::mutex> one_run_at_a_time(serial_blas);
#endif
  const ScopedRegionThreads threads(request.threads);
  check_blas_address_space();
  // A run of site quantities alone may ask for no block.
  const int largest_block =
      request.blocks.empty() ? 0 : *std::max_element(request.blocks.begin(), request.blocks.end());
  check_run_memory(request.L, largest_block, region_threads());
  const std::vector<double> defaults = request.times.empty() ? default_times() : std::vector<double>();
  const std::vector<double>& times = request.times.empty() ? defaults : request.times;
  chain_run_of<max_chain_length>(request.L)(request, times, out);
}

}  // namespace fast
