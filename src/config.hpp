#ifndef QUENCH_CONFIG_HPP
#define QUENCH_CONFIG_HPP

// The configuration of one run: the eight keys of params.cfg, read and checked before anything
// of the run happens.

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>

#include "parameters.hpp"

struct run_config {
  int L = 0;
  int n = 0;
  parameters p1;  // couplings before the quench
  parameters p2;  // couplings after the quench
};

// The stream failed while it was read (params.cfg is a directory, or an I/O error); the user is
// told what a file that cannot be opened tells them.
class unreadable_config : public std::runtime_error {
 public:
  unreadable_config() : std::runtime_error("the configuration could not be read") {}
};

// Energies reach about fifteen times the largest coupling and are multiplied by times up to 100
// and by each other; far larger couplings overflow to inf and nan in the middle of a run and
// would give a table of garbage.
constexpr double coupling_limit = 1e150;

// The longest chain built into the binaries (the build option QUENCH_MAX_L): the grid in
// perform.hpp ends here, and so does what supported_size accepts.
#ifndef QUENCH_MAX_L
#error "QUENCH_MAX_L is set by the build (CMakeLists.txt); link quench_run to get it"
#endif
constexpr int max_chain_length = QUENCH_MAX_L;

// The pairs (L, n) built into the binaries: every even L from 2 to max_chain_length and every n
// from 1 to L - 1. A run of any other is refused before it claims the table.
constexpr bool supported_size(int L, int n) {
  return L >= 2 && L <= max_chain_length && L % 2 == 0 && n >= 1 && n < L;
}

// The checks of a run's description that every front makes (the command line on params.cfg,
// the run interface on a request), each throwing std::invalid_argument with the line the user
// is shown: a coupling (named by its key in params.cfg, "Sim.Jxy0") that is not finite or
// exceeds coupling_limit; a pair (L, n) outside the built grid ("L out of bounds.").
void check_coupling(const std::string& key, double value);
void check_size(int L, int n);

// Reads the whole stream, then looks the values up in the order L, n, the three couplings
// before the quench, the three after it; the first missing key ends the lookup with
// boost::bad_any_cast. Every other fault is an exception of the standard kind carrying the
// library's message, or unreadable_config.
run_config read_config(std::istream& in);

// A message as one printable line of at most limit characters and "...": the library's
// messages quote lines of the file, which may be very long or hold control characters and bytes
// outside ASCII (a byte-order mark shows as \xef\xbb\xbf).
std::string printable_message(const std::string& message, std::size_t limit = 240);

#endif
