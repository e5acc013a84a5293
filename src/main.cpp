// quench: exact quench dynamics of a short open spin-1/2 XXZ chain in a transverse field.
// Reads params.cfg from the working directory; see README.md for the file and the output.

#include <exception>
#include <new>
#include <fstream>
#include <iostream>
#include <string>

#include "config.hpp"
#include "perform.hpp"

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

}  // namespace

// Command-line arguments are ignored: a run is described by params.cfg alone.
int main() {
  run_config config;
  try {
    std::ifstream ifs("params.cfg");
    if (!ifs) return cannot_open();
    config = read_config(ifs);
  } catch (const unreadable_config&) {
    return cannot_open();
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  try {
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
