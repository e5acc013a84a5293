#include "fast/run.hpp"

#include "config.hpp"
#include "fast/dispatch.hpp"
#include "fast/threads.hpp"
#include "platform.hpp"

namespace fast {

void run(const RunRequest& request, RunConsumer& out) {
  validate(request);
  const ScopedRegionThreads threads(request.threads);
  check_blas_address_space();
  const std::vector<double> defaults = request.times.empty() ? default_times() : std::vector<double>();
  const std::vector<double>& times = request.times.empty() ? defaults : request.times;
  chain_run_of<max_chain_length>(request.L)(request, times, out);
}

}  // namespace fast
