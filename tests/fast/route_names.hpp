#ifndef QUENCH_TESTS_FAST_ROUTE_NAMES_HPP
#define QUENCH_TESTS_FAST_ROUTE_NAMES_HPP

// Both routes in process, under the names the route tests outside this folder were written
// with: the fast engine's parts unqualified or as fast_detail::, the straightforward route's
// sweep beside them. For those tests only, until they name namespace fast themselves.

#include "fast/fast_quench.hpp"
#include "perform.hpp"

namespace fast_detail = fast;
using fast::Character;
using fast::REFLECT;
using fast::SectorVector;
using fast::SymmetrySector;
using fast::apply_symmetry;
using fast::full_group_characters;

#endif
