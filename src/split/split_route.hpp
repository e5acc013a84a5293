#ifndef QUENCH_SPLIT_SPLIT_ROUTE_HPP
#define QUENCH_SPLIT_SPLIT_ROUTE_HPP

// The fast quench of one part of a run split by time: the whole run up to its sweep, then the
// state evolved from T = 0 and only the part's rows computed, into the part's file.

#include "fast/fast_quench.hpp"
#include "split/part_table.hpp"

template <int L, int n>
void split_route::run(parameters& p1, parameters& p2) {
  split::PartTable& table = *split::current_part();
  fast::quench_into<L, n>(p1, p2, table, table.rows());
}

#endif
