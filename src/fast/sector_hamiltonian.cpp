/*
 * Tests the couplings alone, without building any matrix.
 */
#include "fast/sector_hamiltonian.hpp"

namespace fast {

bool has_offdiagonal_terms(const parameters& parms) {
  // An absent coupling counts as zero; at() alone would throw.
  const auto nonzero = [&](const char* key) { return parms.count(key) && parms.at(key) != 0.0; };
  return nonzero("Jxy") || nonzero("hx");
}

}  // namespace fast
