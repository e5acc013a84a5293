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

// This file is compiled twice: without QUENCH_START_UP_PROBE into the library every front links,
// and with it into an object of the wide build's executables that holds the probe alone, since a
// shared library (the Python module) may not hold a .preinit_array.
#ifndef QUENCH_START_UP_PROBE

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
  // while the space is known to be free; later calls reuse it. 128^3 multiply-adds lie above
  // what OpenBLAS takes by its small-matrix kernels (10^6), and the operands, written in full,
  // stay small beside a short run's peak memory (2 x 128 KiB; at 256 they were 1 MiB).
  const int size = 128;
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

#else

namespace {

#if defined(QUENCH_OPENMP)
// What follows runs before any shared library's initialiser (the executable's preinit
// functions do), so before libgomp reads its settings and the OpenMP OpenBLAS maps its
// buffers: nothing of the C++ library is set up, and the C library's getenv does not work yet.

const char* value_in(char** envp, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
  return nullptr;
}

bool blank(const char* value) {
  while (*value == ' ' || *value == '\t') ++value;
  return *value == '\0';
}

[[noreturn]] void refuse_early(const char* line, int length) {
  if (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    static_cast<void>(written);  // the status says it failed in any case
  }
  _exit(quench_failure_status);
}

[[noreturn]] void refuse_setting(const char* name, const char* value, const char* why) {
  char shown[48];  // the value as typed, cut short, control characters as '?'
  std::size_t i = 0;
  for (; value[i] && i < 40; ++i)
    shown[i] = static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7f ? '?' : value[i];
  std::strcpy(shown + i, value[i] ? "..." : "");
  char line[320];
  refuse_early(line, std::snprintf(line, sizeof line, "Error: %s=%s %s\n", name, shown, why));
}

// The first count of a variable that passed its check (or names no count), or 0.
int count_in(char** envp, const char* name) {
  const char* value = value_in(envp, name);
  const char* why = nullptr;
  return value && !blank(value) ? parse_thread_count(value, why) : 0;
}

// The OpenMP OpenBLAS maps one work buffer for each of its threads as it is loaded, its count
// taken as below; the engine's regions run as many threads as OMP_NUM_THREADS asks for, each
// taking a buffer of its own when it calls the library, the first of them sharing the main
// thread's.
void fail_without_address_space(char** envp) {
  const int regions = count_in(envp, "OMP_NUM_THREADS") > 0 ? count_in(envp, "OMP_NUM_THREADS")
                                                             : usable_cpus();
  int library = count_in(envp, "OPENBLAS_NUM_THREADS");
  if (library == 0) library = count_in(envp, "GOTO_NUM_THREADS");
  if (library == 0) library = regions;
  const int buffers = library + regions - 1;
  if (blas_buffers_fit(buffers)) return;
  char line[320];
  const long limit = address_space_limit_mib();
  char cause[96] = "more than the system will map";
  if (limit >= 0) std::snprintf(cause, sizeof cause, "more than the %ld MiB ulimit -v allows", limit);
  refuse_early(line, std::snprintf(line, sizeof line,
                                   "Error: not enough memory: the linear-algebra library needs "
                                   "%d MiB of address space for its buffers on %d threads, %s "
                                   "(run fewer threads with OMP_NUM_THREADS)\n",
                                   buffers * blas_buffer_mib, regions, cause));
}

// The settings libgomp will read: a bad count or stack size is refused here, with one line,
// rather than met by libgomp with a warning, a crash or a failed thread after the output has
// begun. Left to itself libgomp spins at every barrier, which on a loaded or shared machine
// makes the threads wait for a descheduled one; so unless the user chose a policy, threads
// wait passively; and without a count, the run takes the CPUs it may use (a cgroup quota
// included), not every CPU of its mask. When that changes the environment, the binary is
// started again with it: only the environment a process starts with reaches libgomp.
void prepare_openmp_settings(int, char** argv, char** envp) {
  const char* threads = value_in(envp, "OMP_NUM_THREADS");
  const char* stack = value_in(envp, "OMP_STACKSIZE");
  const char* policy = value_in(envp, "OMP_WAIT_POLICY");
  const char* why = nullptr;
  if (threads && !blank(threads) && parse_thread_count(threads, why) == 0)
    refuse_setting("OMP_NUM_THREADS", threads, why);
  if (stack && !blank(stack) && parse_stack_kib(stack, why) == 0)
    refuse_setting("OMP_STACKSIZE", stack, why);

  const bool choose_policy = (!policy || blank(policy)) && !value_in(envp, "GOMP_SPINCOUNT");
  const bool choose_count = !threads || blank(threads);
  const int cpus = choose_count ? usable_cpus() : 0;
  const bool restart = choose_policy || (threads && blank(threads)) || (stack && blank(stack)) ||
                       (choose_count && cpus != affinity_cpus());
  if (restart) {
    std::size_t entries = 0;
    while (envp && envp[entries]) ++entries;
    const std::size_t bytes = (entries + 3) * sizeof(char*);
    void* space = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (space != MAP_FAILED) {
      char** env = static_cast<char**>(space);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < entries; ++i) {
        const char* e = envp[i];
        const bool replaced = std::strncmp(e, "OMP_NUM_THREADS=", 16) == 0 ? choose_count
                              : std::strncmp(e, "OMP_WAIT_POLICY=", 16) == 0 ? choose_policy
                              : std::strncmp(e, "OMP_STACKSIZE=", 14) == 0 && blank(e + 14);
        if (!replaced) env[kept++] = envp[i];
      }
      static char passive[] = "OMP_WAIT_POLICY=passive";
      static char count[32];
      if (choose_policy) env[kept++] = passive;
      if (choose_count) {
        std::snprintf(count, sizeof count, "OMP_NUM_THREADS=%d", cpus);
        env[kept++] = count;
      }
      env[kept] = nullptr;
      execve("/proc/self/exe", argv, env);
      munmap(space, bytes);  // no /proc: the run goes on with libgomp's defaults
    }
  }
  fail_without_address_space(envp);
}
__attribute__((section(".preinit_array"), used)) void (*const openmp_settings_check)(int, char**,
                                                                                     char**) =
    prepare_openmp_settings;
#endif

}  // namespace

#endif
