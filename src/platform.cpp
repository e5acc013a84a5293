#include "platform.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor/tensor.hpp"

bool blas_buffers_fit(int buffers) {
  const std::size_t bytes = (std::size_t(blas_buffer_mib) << 20) * static_cast<std::size_t>(buffers);
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

long address_space_limit_mib() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur >> 20);
}

void check_blas_address_space() {
  if (!blas_buffers_fit()) {
    const long limit = address_space_limit_mib();
    std::string why = "not enough memory: the linear-algebra library needs " +
                      std::to_string(blas_buffer_mib) + " MiB of address space";
    why += limit >= 0 ? ", more than is left of the " + std::to_string(limit) +
                            " MiB that ulimit -v allows (check ulimit -v)"
                      : ", more than the system has free";
    throw std::runtime_error(why);
  }
  // A product large enough to go through the library's buffer makes it take the buffer now,
  // while the space is known to be free; later calls reuse it.
  const int size = 256;
  std::vector<double> a(static_cast<std::size_t>(size) * size, 1.0), c(a.size(), 0.0);
  mygemm<double>('N', 'N', size, size, size, a.data(), size, a.data(), size, c.data(), size);
}

namespace {

// The first line of a small file, or false. Early.
bool read_small_file(const char* path, char* text, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t used = 0;
  while (used + 1 < size) {
    const ssize_t got = read(fd, text + used, size - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  text[used] = '\0';
  return used > 0;
}

// ceil(quota / period) from "quota period" (cgroup v2's cpu.max; "max" is no quota), or 0.
int cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1 << 20 ? 0 : static_cast<int>(cpus);
}

int min_positive(int a, int b) { return a <= 0 ? b : (b <= 0 ? a : (a < b ? a : b)); }

// The smallest quota of the process's cgroup and its ancestors (version 2), or of its cpu
// controller's group (version 1); 0 when none applies.
int cgroup_quota_cpus() {
  char groups[4096];
  if (!read_small_file("/proc/self/cgroup", groups, sizeof groups)) return 0;
  int cpus = 0;
  for (char* line = groups; line && *line;) {
    char* end = std::strchr(line, '\n');
    if (end) *end = '\0';
    const char* controllers = std::strchr(line, ':');
    const char* path = controllers ? std::strchr(controllers + 1, ':') : nullptr;
    if (path && path - controllers == 1 && path[1] == '/') {  // "0::/path": version 2
      char dir[1024];
      std::snprintf(dir, sizeof dir, "/sys/fs/cgroup%s", path[2] ? path + 1 : "");
      for (;;) {
        char file[1100], text[128];
        std::snprintf(file, sizeof file, "%s/cpu.max", dir);
        long long quota = 0, period = 0;
        if (read_small_file(file, text, sizeof text) &&
            std::sscanf(text, "%lld %lld", &quota, &period) == 2)
          cpus = min_positive(cpus, cpus_of_quota(quota, period));
        char* slash = std::strrchr(dir, '/');
        if (!slash || slash - dir <= static_cast<long>(std::strlen("/sys/fs/cgroup"))) break;
        *slash = '\0';
      }
    } else if (path && std::strstr(controllers, "cpu") &&
               (std::strstr(controllers, ":cpu,") || std::strstr(controllers, ":cpu:") ||
                std::strstr(controllers, ",cpu,") || std::strstr(controllers, ",cpu:"))) {
      char file[1100], text[64];
      long long quota = 0, period = 0;
      std::snprintf(file, sizeof file, "/sys/fs/cgroup/cpu%s/cpu.cfs_quota_us", path + 1);
      const bool have_quota = read_small_file(file, text, sizeof text) &&
                              std::sscanf(text, "%lld", &quota) == 1;
      std::snprintf(file, sizeof file, "/sys/fs/cgroup/cpu%s/cpu.cfs_period_us", path + 1);
      if (have_quota && read_small_file(file, text, sizeof text) &&
          std::sscanf(text, "%lld", &period) == 1)
        cpus = min_positive(cpus, cpus_of_quota(quota, period));
    }
    line = end ? end + 1 : nullptr;
  }
  return cpus;
}

// The reason a value was refused, with the bounds above; one at a time (start-up only).
char reason[160];

const char* because(const char* format, unsigned long long bound) {
  std::snprintf(reason, sizeof reason, format, bound);
  return reason;
}

const char* skip_spaces(const char* p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

int affinity_cpus() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return count > 0 ? count : 1;
}

int usable_cpus() {
  const int affinity = affinity_cpus();
  const int quota = cgroup_quota_cpus();
  return quota > 0 && quota < affinity ? quota : affinity;
}

int parse_thread_count(const char* value, const char*& why) {
  why = because("is not a thread count (a whole number from 1 to %llu, or a list of them)",
                max_threads);
  int first = 0;
  const char* p = skip_spaces(value);
  if (!*p) return 0;
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(p, &end, 10);
    if (count == 0) return 0;
    if (count > static_cast<unsigned long long>(max_threads) || errno == ERANGE) {
      why = because("asks for more than %llu threads", max_threads);
      return 0;
    }
    if (first == 0) first = static_cast<int>(count);
    p = skip_spaces(end);
    if (!*p) return first;
    if (*p != ',') return 0;
    p = skip_spaces(p + 1);
  }
}

unsigned long long parse_stack_kib(const char* value, const char*& why) {
  why = "is not a stack size (a whole number with an optional unit B, K, M or G)";
  const char* p = skip_spaces(value);
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(p, &end, 10);
  p = skip_spaces(end);
  unsigned long long shift_from_kib = 0;  // how many times 1024 above KiB (B: below)
  bool bytes = false;
  switch (std::toupper(static_cast<unsigned char>(*p))) {
    case '\0': break;
    case 'B': bytes = true; ++p; break;
    case 'K': ++p; break;
    case 'M': shift_from_kib = 1; ++p; break;
    case 'G': shift_from_kib = 2; ++p; break;
    default: return 0;
  }
  if (*skip_spaces(p)) return 0;
  const unsigned long long limit_kib = max_thread_stack_kib;
  const unsigned long long kib = bytes ? number / 1024 : number;
  const bool too_large = errno == ERANGE || kib > (limit_kib >> (10 * shift_from_kib));
  if (too_large) {
    why = because("is more than the %llu MiB a thread's stack may take", max_thread_stack_kib >> 10);
    return 0;
  }
  const unsigned long long size = kib << (10 * shift_from_kib);
  if (size < min_thread_stack_kib) {
    why = because("is below the %llu KiB of stack each of the engine's threads needs",
                  min_thread_stack_kib);
    return 0;
  }
  return size;
}
