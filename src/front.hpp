#ifndef QUENCH_FRONT_HPP
#define QUENCH_FRONT_HPP

// What quench's command line runs once params.cfg is read and checked: the console lines on
// standard output and the table. Each binary links its own definition: quench the engine's run
// into its console consumer (front_engine.cpp), quench-reference the straightforward route
// (front_reference.cpp).

#include "fast/run.hpp"

void run_front(const fast::RunRequest& request);

#endif
