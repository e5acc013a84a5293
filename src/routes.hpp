#ifndef QUENCH_ROUTES_HPP
#define QUENCH_ROUTES_HPP

// The two routes a run can take, as targets of the dispatch grid. Only the generated instance
// files see their definitions, so the entry point compiles against declarations and the
// instances compile in parallel.

#include "parameters.hpp"

// The straightforward quench, defined in reference_quench.hpp.
struct reference_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

// The fast quench, defined in fast/fast_quench.hpp.
struct fast_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

#endif
