#include "fast/memory_need.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform.hpp"

namespace fast {

namespace {

// Per configuration of the chain (2^L of them), per element of the block's reduced matrix
// (4^n), per thread (its scratch), and what every run takes whatever its size.
constexpr double bytes_per_configuration = 900.0;
constexpr double bytes_per_reduced_element = 128.0;
constexpr double bytes_per_thread = 8.0 * (1 << 20);
constexpr double fixed_bytes = 48.0 * (1 << 20);

double read_limit(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return INFINITY;
  try {
    return std::stod(word);
  } catch (const std::exception&) {
    return INFINITY;
  }
}

// Lowers `limit` to the smallest limit the files hold, naming it `name` in `what` where it does.
void take_lowest(const std::vector<std::string>& files, const char* name, double& limit,
                 std::string& what) {
  for (const std::string& file : files) {
    const double l = read_limit(file);
    if (l < limit) {
      limit = l;
      what = name;
    }
  }
}

// The memory controller's limit for this process's cgroup, under either version's layout;
// infinite where there is none.
double cgroup_limit(std::string& what) {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line, v2_path = "/", v1_path = "/";
  while (std::getline(cgroups, line)) {
    if (line.rfind("0::", 0) == 0) v2_path = line.substr(3);
    const std::size_t memory = line.find(":memory:");
    if (memory != std::string::npos) v1_path = line.substr(memory + 8);
  }
  double limit = INFINITY;
  take_lowest({"/sys/fs/cgroup" + v2_path + "/memory.max", "/sys/fs/cgroup/memory.max"},
              "the cgroup's memory.max", limit, what);
  take_lowest({"/sys/fs/cgroup/memory" + v1_path + "/memory.limit_in_bytes",
               "/sys/fs/cgroup/memory/memory.limit_in_bytes"},
              "the cgroup's memory.limit_in_bytes", limit, what);
  return limit;
}

std::string in_gib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / double(1 << 30));
  return text;
}

}  // namespace

double run_memory_bytes(int L, int n, int threads) {
  return fixed_bytes + bytes_per_configuration * std::ldexp(1.0, L) +
         bytes_per_reduced_element * std::ldexp(1.0, 2 * n) + bytes_per_thread * threads;
}

MemoryLimit memory_limit(int threads) {
  MemoryLimit m;
  m.bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  m.what = "physical memory";
  std::string cgroup;
  const double in_cgroup = cgroup_limit(cgroup);
  if (in_cgroup < m.bytes) {
    m.bytes = in_cgroup;
    m.what = cgroup;
  }
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    // The library maps a buffer per thread of its own and per engine thread calling it.
    const double buffers = double(blas_buffer_mib) * double(1 << 20) * (2.0 * threads);
    const double usable = static_cast<double>(space.rlim_cur) - buffers;
    if (usable < m.bytes) {
      m.bytes = usable > 0.0 ? usable : 0.0;
      m.what = "ulimit -v (less the linear-algebra library's buffers)";
    }
  }
  return m;
}

void check_run_memory(int L, int n, int threads) {
  if (L < memory_check_min_sites) return;
  const double need = run_memory_bytes(L, n, threads);
  const MemoryLimit limit = memory_limit(threads);
  if (need <= limit.bytes) return;
  throw std::runtime_error("not enough memory: a chain of " + std::to_string(L) +
                           " sites with a block of " + std::to_string(n) + " needs about " +
                           in_gib(need) + ", but " + limit.what + " allows " +
                           in_gib(limit.bytes));
}

}  // namespace fast
