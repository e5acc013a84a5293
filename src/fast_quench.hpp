#ifndef QUENCH_FAST_QUENCH_HPP
#define QUENCH_FAST_QUENCH_HPP

#include "perform.hpp"

template <int L, int n>
void fast_route::run(parameters& p1, parameters& p2) {
  perform_quench<L, n>(p1, p2);
}

#endif
