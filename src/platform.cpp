#include "platform.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tensor/tensor.hpp"

const char blas_address_space_message[] =
    "not enough memory: the linear-algebra library needs 130 MiB of address space "
    "(check ulimit -v)";

bool blas_buffers_fit(int buffers) {
  const std::size_t bytes = (std::size_t(blas_buffer_mib) << 20) * static_cast<std::size_t>(buffers);
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

void check_blas_address_space() {
  if (!blas_buffers_fit()) throw std::runtime_error(blas_address_space_message);
  // A product large enough to go through the library's buffer makes it take the buffer now,
  // while the space is known to be free; later calls reuse it.
  const int size = 256;
  std::vector<double> a(static_cast<std::size_t>(size) * size, 1.0), c(a.size(), 0.0);
  mygemm<double>('N', 'N', size, size, size, a.data(), size, a.data(), size, c.data(), size);
}

namespace {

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
  _exit(quench_failure_status);
}
#ifndef QUENCH_NO_START_UP_PROBE
__attribute__((section(".preinit_array"), used)) void (*const address_space_check)(int, char**,
                                                                                    char**) =
    fail_before_libraries_without_address_space;
#endif
#endif

}  // namespace
