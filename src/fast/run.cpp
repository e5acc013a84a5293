#include "fast/run.hpp"

#include <stdexcept>

#include "config.hpp"
#include "run_output.hpp"

namespace fast {

void validate(const RunRequest& request) {
  if (request.blocks.empty() && !supported_size(request.L, 1))
    throw std::invalid_argument("L out of bounds.");
  for (const int n : request.blocks)
    if (!supported_size(request.L, n)) throw std::invalid_argument("L out of bounds.");
}

std::vector<double> default_times() { return sweep_times(); }

int max_sites() { return max_chain_length; }

void run(const RunRequest& request, RunConsumer&) {
  validate(request);
  throw std::runtime_error("the run interface is not implemented yet");
}

}  // namespace fast
