#ifndef QUENCH_PAIR_GRID_HPP
#define QUENCH_PAIR_GRID_HPP

// The dispatch of the straightforward route: a run of (L, n) to the built instance
// Route::run<L, n> (the fast engine has its own grid, fast/dispatch.hpp).

#include <stdexcept>

#include "config.hpp"
#include "parameters.hpp"

// The grid of built pairs: every even L from 2 to max_chain_length and every n from 1 to L - 1.
// The search walks up L along n = 1, then up n within the matching L; the two terminal kinds
// reject.
template <int L, int n, class Route>
struct perform {
  static void eval(parameters& p1, parameters& p2, int Lrun, int nrun) {
    if (Lrun == L && nrun == n)
      Route::template run<L, n>(p1, p2);
    else if (Lrun == L)
      perform<L, n + 1, Route>::eval(p1, p2, Lrun, nrun);
    else
      perform<L + 2, n, Route>::eval(p1, p2, Lrun, nrun);
  }
};

template <int L, class Route>
struct perform<L, L, Route> {
  static void eval(parameters&, parameters&, int, int) { throw std::runtime_error("L out of bounds."); }
};

template <int n, class Route>
struct perform<max_chain_length + 2, n, Route> {
  static void eval(parameters&, parameters&, int, int) { throw std::runtime_error("L out of bounds."); }
};

#endif
