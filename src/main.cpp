// quench: exact quench dynamics of a short open spin-1/2 XXZ chain in a transverse field.
// Reads params.cfg from the working directory; see README.md for the file and the output.

#include <fcntl.h>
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
#include "fast/run.hpp"
#include "fast/threads.hpp"
#include "front.hpp"
#include "platform.hpp"
#include "table_file.hpp"

namespace {

const int exit_failure = quench_failure_status;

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
    run_front(request);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for this chain (std::bad_alloc)");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The spectra are part of the result: a run whose console output was lost has failed.
  if (!std::cout.flush()) return fail("cannot write to standard output");
  return 0;
}
