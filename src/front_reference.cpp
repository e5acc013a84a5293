/*
 * Runs only the first block, which must exist, on copies eval may modify.
 */
#include "front.hpp"
#include "pair_grid.hpp"
#include "routes.hpp"

void run_front(const fast::RunRequest& request) {
  parameters before = request.before, after = request.after;
  perform<2, 1, reference_route>::eval(before, after, request.L, request.blocks.front());
}
