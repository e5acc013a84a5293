#ifndef QUENCH_TESTS_SUPPORT_SPIN_MATRICES_HPP
#define QUENCH_TESTS_SUPPORT_SPIN_MATRICES_HPP

// The oracle's former name, kept while tests elsewhere still include it.
#include "oracle.hpp"

#endif
