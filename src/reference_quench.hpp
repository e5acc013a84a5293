#ifndef QUENCH_REFERENCE_QUENCH_HPP
#define QUENCH_REFERENCE_QUENCH_HPP

// The straightforward route as a dispatch target. Only the instance files include this, so the
// entry point sees a declaration and the 36 quenches compile in parallel.

#include "perform.hpp"
#include "platform.hpp"
#include "routes.hpp"

template <int L, int n>
void reference_route::run(parameters& p1, parameters& p2) {
  check_blas_address_space();
  perform_quench<L, n>(p1, p2);
}

#endif
