#ifndef QUENCH_ROUTES_HPP
#define QUENCH_ROUTES_HPP

// The straightforward route as a target of the pair grid (pair_grid.hpp). Only the generated
// instance files see its definition (reference_quench.hpp), so the entry point compiles
// against a declaration and the instances compile in parallel.

#include "parameters.hpp"

struct reference_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

#endif
