#ifndef QUENCH_FAST_MEMORY_NEED_HPP
#define QUENCH_FAST_MEMORY_NEED_HPP

// The memory a run of a long chain needs, checked against what the process may have before the
// run starts: a chain that does not fit is refused with one line naming the need and the
// limit, instead of being killed by the kernel after minutes of work.

#include <string>

namespace fast {

// Chains of up to this many sites need less than 100 MiB and are never refused by the check
// (their output, and when memory runs out their error, stay as they always were).
constexpr int memory_check_min_sites = 14;

// The peak resident memory of a run of L sites and a block of n on `threads` threads, in bytes:
// the four sectors' tables and sparse blocks, the chunk of Chebyshev vectors and the states of
// a block of times (all growing as 2^L), the reduced matrices of a block of times (4^n) and the
// threads' scratch, taken from the peaks measured up to L = 22 with a margin
// (docs/wide-build.md). The site profile, where asked for, adds at most about 85 bytes per
// configuration (site_profile.hpp), inside that margin.
double run_memory_bytes(int L, int n, int threads);

// The tightest bound on the process's memory: physical memory, the cgroup's memory limit
// (memory.max, or memory.limit_in_bytes of the first version) and the address-space limit
// (ulimit -v), the last less the linear-algebra library's buffers for `threads` threads.
struct MemoryLimit {
  double bytes = 0.0;
  std::string what;  // "physical memory", "the cgroup's memory.max", "ulimit -v"
};
MemoryLimit memory_limit(int threads);

// Throws std::runtime_error ("not enough memory: a chain of L sites with a block of n needs
// about X GiB, but ... allows Y GiB") when the run cannot fit; a no-op below
// memory_check_min_sites.
void check_run_memory(int L, int n, int threads);

}  // namespace fast

#endif
