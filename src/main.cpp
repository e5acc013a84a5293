// quench: exact quench dynamics of a short open spin-1/2 XXZ chain in a transverse field.
// Reads params.cfg from the working directory; see README.md for the file and the output.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config.hpp"
#include "fast/threads.hpp"
#include "perform.hpp"
#include "platform.hpp"
#include "routes.hpp"
#include "table_file.hpp"

#ifdef QUENCH_REFERENCE_ROUTE
typedef reference_route route;
#else
typedef fast_route route;
#endif

namespace {

const int exit_failure = 3;

int cannot_open() {
  std::cerr << "Can't open param file." << std::endl;
  return exit_failure;
}

int fail(const std::string& message) {
  std::cerr << "Error: " << printable_message(message) << std::endl;
  return exit_failure;
}

// A configuration is a few hundred bytes; the cap keeps a huge (or sparse) file from taking
// the node's memory before the parser could refuse it.
constexpr std::size_t param_file_cap = 1 << 20;

std::runtime_error param_file_too_large(std::size_t bytes) {
  return std::runtime_error("params.cfg is too large (" + std::to_string(bytes) +
                            " bytes; at most 1 MiB)");
}

// The whole of params.cfg, or false when it is not a regular file (after links) or cannot be
// read; throws when it is larger than the cap. The descriptor is opened without blocking, so
// that a FIFO is refused, not waited on.
bool read_param_file(std::string& text) {
  const int fd = open("params.cfg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && static_cast<std::size_t>(st.st_size) > param_file_cap) {
    close(fd);
    throw param_file_too_large(static_cast<std::size_t>(st.st_size));
  }
  // On the heap: this frame may be inlined into main's, which lives as long as the run.
  std::string chunk(4096, '\0');
  while (ok) {
    const ssize_t got = read(fd, &chunk[0], chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(chunk, 0, static_cast<std::size_t>(got));
    if (text.size() > param_file_cap) {  // it grew while being read
      close(fd);
      throw param_file_too_large(text.size());
    }
  }
  close(fd);
  return ok;
}

// A failed write must be seen and reported as an error, not end the run silently by a signal.
void report_failed_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// A run needs about 20 KiB of stack (its deepest frames are in the configuration parser and the
// linear-algebra library); below that it dies by SIGSEGV without a word, so a limit under a safe
// margin above it is refused up front (the environment, which shares the limit, can take a
// quarter of it).
constexpr rlim_t stack_needed_kib = 64;

bool stack_too_small(rlim_t& limit_kib) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  limit_kib = limit.rlim_cur / 1024;
  return limit_kib < stack_needed_kib;
}

#ifdef QUENCH_OPENMP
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
  _exit(exit_failure);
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

// Command-line arguments are ignored: a run is described by params.cfg alone.
int main() {
  fast::start_threads();
  report_failed_writes();
  // Before params.cfg is parsed: the parser alone overruns a stack of a few KiB.
  rlim_t stack_kib = 0;
  if (stack_too_small(stack_kib))
    return fail("the stack limit is " + std::to_string(stack_kib) + " KiB: quench needs " +
                std::to_string(stack_needed_kib) + " KiB (check ulimit -s)");
  run_config config;
  try {
    std::string text;
    if (!read_param_file(text)) return cannot_open();
    std::istringstream in(text);
    config = read_config(in);
  } catch (const unreadable_config&) {
    return cannot_open();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!supported_size(config.L, config.n)) return fail("L out of bounds.");

  try {
    const table_lock::guard claim;
    perform<2, 1, route>::eval(config.p1, config.p2, config.L, config.n);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for this chain (std::bad_alloc)");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The spectra are part of the result: a run whose console output was lost has failed.
  if (!std::cout.flush()) return fail("cannot write to standard output");
  return 0;
}
