// Feeds arbitrary bytes to the configuration reader as the contents of params.cfg. A refusal is
// an exception of the standard kind whose message prints as one short line; an acceptance holds
// two complete maps of usable couplings. Anything else (a crash, a sanitizer report, an
// exception main would not catch, a hang) is a fault.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "config.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_couplings(const parameters& p) {
  require(p.size() == 3 && p.count("Jxy") && p.count("Jz") && p.count("hx"));
  for (const auto& entry : p)
    require(std::isfinite(entry.second) && std::fabs(entry.second) <= coupling_limit);
}

void check_message(const char* what) {
  const std::string line = printable_message(what);
  require(line.size() <= 243);
  for (const char c : line) require(c >= 0x20 && c < 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const run_config config = read_config(in);
    check_couplings(config.p1);
    check_couplings(config.p2);
  } catch (const unreadable_config&) {
    std::abort();  // a string in memory can always be read
  } catch (const std::exception& e) {
    check_message(e.what());
  }
  return 0;
}
