#include "fast/run.hpp"

#include <algorithm>

#include "config.hpp"
#include "fast/dispatch.hpp"
#include "fast/memory_need.hpp"
#include "fast/threads.hpp"
#include "platform.hpp"

namespace fast {

void run(const RunRequest& request, RunConsumer& out) {
  validate(request);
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
