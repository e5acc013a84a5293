// quench: exact quench dynamics of a short open spin-1/2 XXZ chain in a transverse field.
// Reads params.cfg from the working directory; see README.md for the file and the output.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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
#include "console_consumer.hpp"
#include "fast/run.hpp"
#include "fast/threads.hpp"
#include "platform.hpp"
#include "table_file.hpp"
#ifdef QUENCH_REFERENCE_ROUTE
#include "perform.hpp"
#include "routes.hpp"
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
// The first positive whole number of `name` in the environment envp (OMP_NUM_THREADS may hold
// a list, whose first entry counts here), or 0. The C library's getenv does not work yet where
// this is called.
int thread_count_in(char** envp, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') {
      const long count = std::strtol(*e + length + 1, nullptr, 10);
      return count > 0 && count < 4096 ? static_cast<int>(count) : 0;
    }
  return 0;
}

// The OpenMP OpenBLAS maps one work buffer for each of its threads as it is loaded, its count
// taken as below; the engine's regions run as many threads as OMP_NUM_THREADS asks for (all
// the process's cores without it), each taking a buffer of its own when it calls the library,
// the first of them sharing the main thread's.
int blas_buffers_needed(char** envp) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int available = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  int library = thread_count_in(envp, "OPENBLAS_NUM_THREADS");
  if (library == 0) library = thread_count_in(envp, "GOTO_NUM_THREADS");
  if (library == 0) library = thread_count_in(envp, "OMP_NUM_THREADS");
  if (library == 0) library = available;
  int regions = thread_count_in(envp, "OMP_NUM_THREADS");
  if (regions == 0) regions = available;
  return library + regions - 1;
}

// The executable's preinit functions run before any shared library's initialiser, so before
// the OpenMP OpenBLAS maps the buffers it would otherwise wait for forever.
void fail_before_libraries_without_address_space(int, char**, char** envp) {
  const int buffers = blas_buffers_needed(envp);
  if (blas_buffers_fit(buffers)) return;
  char line[256];  // nothing of the C++ library has been set up yet
  const int length = std::snprintf(line, sizeof line,
                                   "Error: not enough memory: the linear-algebra library needs %d "
                                   "MiB of address space for its buffers on these threads (check "
                                   "ulimit -v, or run fewer threads with OMP_NUM_THREADS)\n",
                                   buffers * blas_buffer_mib);
  if (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    static_cast<void>(written);  // the status says it failed in any case
  }
  _exit(exit_failure);
}
__attribute__((section(".preinit_array"), used)) void (*const address_space_check)(int, char**,
                                                                                    char**) =
    fail_before_libraries_without_address_space;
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
  fast::RunRequest request;
  request.L = config.L;
  request.blocks = {config.n};
  request.before = config.p1;
  request.after = config.p2;
  try {
    fast::validate(request);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  try {
    const table_lock::guard claim;
#ifdef QUENCH_REFERENCE_ROUTE
    perform<2, 1, reference_route>::eval(config.p1, config.p2, config.L, config.n);
#else
    ConsoleConsumer console;
    fast::run(request, console);
    console.finish();
#endif
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for this chain (std::bad_alloc)");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The spectra are part of the result: a run whose console output was lost has failed.
  if (!std::cout.flush()) return fail("cannot write to standard output");
  return 0;
}
