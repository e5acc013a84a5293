#include "fast/run.hpp"

#include <stdexcept>

#include "config.hpp"
#include "fast/time_grid.hpp"
#include "run_output.hpp"

namespace fast {

namespace {

// The couplings of one Hamiltonian under the names params.cfg gives them: "Jxy" before the
// quench is Sim.Jxy0, after it Sim.Jxy1.
void check_couplings(const parameters& couplings, char suffix) {
  for (const auto& c : couplings) {
    if (c.first != "Jxy" && c.first != "Jz" && c.first != "hx")
      throw std::invalid_argument("unknown coupling '" + c.first + "' (the couplings are Jxy, Jz and hx)");
    check_coupling("Sim." + c.first + suffix, c.second);
  }
}

}  // namespace

void validate(const RunRequest& request) {
  // The size first, as the command line checks it once the file is read.
  if (request.blocks.empty()) check_size(request.L, 1);
  for (const int n : request.blocks) check_size(request.L, n);
  check_couplings(request.before, '0');
  check_couplings(request.after, '1');
  std::string why;
  if (!valid_times(request.times, &why)) throw std::invalid_argument(why);
  const std::size_t rows = request.times.empty() ? default_times().size() : request.times.size();
  if (request.first_row > rows || request.first_row > request.last_row)
    throw std::invalid_argument("the first row lies beyond the grid or past the last row");
  if (request.threads < 0) throw std::invalid_argument("the thread count may not be negative");
  if (request.quantities == 0 ||
      (request.quantities & ~unsigned(pe_quantity | entropy_quantity | echo_quantity |
                                      magnetisation_quantity)) != 0)
    throw std::invalid_argument("the quantities asked for are none or unknown");
}

std::vector<double> default_times() { return sweep_times(); }

int max_sites() { return max_chain_length; }

}  // namespace fast
