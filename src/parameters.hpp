#ifndef QUENCH_PARAMETERS_HPP
#define QUENCH_PARAMETERS_HPP

#include <map>
#include <string>

// The couplings of one Hamiltonian by name ("Jxy", "Jz", "hx"); a key left out leaves its term
// out of the chain.
typedef std::map<std::string, double> parameters;

#endif
