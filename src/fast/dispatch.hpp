#ifndef QUENCH_FAST_DISPATCH_HPP
#define QUENCH_FAST_DISPATCH_HPP

// The grid of built chains: a run of L sites goes to chain_run<L>, each instantiated in a unit
// of its own (CMakeLists.txt, quench_instances), for every even L from 2 to QUENCH_MAX_L. Within
// a chain, a block of n sites goes to block_reduced<L, n> (fast_quench.hpp).

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "fast/run.hpp"

namespace fast {

template <int L>
void chain_run(const RunRequest& request, const std::vector<double>& times, RunConsumer& out);

typedef void (*ChainRun)(const RunRequest&, const std::vector<double>&, RunConsumer&);

// chain_runs<max>()[k] runs a chain of 2 k + 2 sites.
template <std::size_t... k>
constexpr std::array<ChainRun, sizeof...(k)> chain_runs(std::index_sequence<k...>) {
  return {{&chain_run<2 * static_cast<int>(k) + 2>...}};
}

template <int max_sites>
ChainRun chain_run_of(int sites) {
  static_assert(max_sites % 2 == 0, "the grid holds even chains");
  constexpr auto runs = chain_runs(std::make_index_sequence<max_sites / 2>());
  return runs[static_cast<std::size_t>(sites / 2 - 1)];
}

}  // namespace fast

#endif
