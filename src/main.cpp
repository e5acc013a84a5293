// quench: exact quench dynamics of a short open spin-1/2 XXZ chain in a transverse field.
// Reads params.cfg from the working directory; see README.md for the file and the output.

#include <boost/program_options.hpp>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "perform.hpp"

#ifdef QUENCH_REFERENCE_ROUTE
typedef reference_route route;
#else
typedef fast_route route;
#endif

namespace po = boost::program_options;

namespace {

const int exit_failure = 3;

struct coupling_key {
  const char* key;
  parameters* map;
  const char* name;
};

double finite_coupling(const po::variables_map& vm, const std::string& key) {
  const double value = vm[key].as<double>();
  if (!std::isfinite(value))
    throw std::runtime_error("the value of " + key + " is not a finite number");
  return value;
}

}  // namespace

int main() {
  parameters p1;
  parameters p2;
  int L = 0;
  int n = 0;

  try {
    po::options_description config("Config-file options");
    config.add_options()                       //
        ("Sim.L", po::value<int>(), "")        //
        ("Sim.n", po::value<int>(), "")        //
        ("Sim.Jxy0", po::value<double>(), "")  //
        ("Sim.Jz0", po::value<double>(), "")   //
        ("Sim.hx0", po::value<double>(), "")   //
        ("Sim.Jxy1", po::value<double>(), "")  //
        ("Sim.Jz1", po::value<double>(), "")   //
        ("Sim.hx1", po::value<double>(), "");

    po::variables_map vm;
    {
      std::ifstream ifs("params.cfg");
      if (!ifs) {
        std::cerr << "Can't open param file." << std::endl;
        return exit_failure;
      }
      po::store(po::parse_config_file(ifs, config, false), vm);
      po::notify(vm);
    }

    L = vm["Sim.L"].as<int>();
    n = vm["Sim.n"].as<int>();
    const coupling_key couplings[] = {
        {"Sim.Jxy0", &p1, "Jxy"}, {"Sim.Jz0", &p1, "Jz"}, {"Sim.hx0", &p1, "hx"},
        {"Sim.Jxy1", &p2, "Jxy"}, {"Sim.Jz1", &p2, "Jz"}, {"Sim.hx1", &p2, "hx"},
    };
    for (const coupling_key& c : couplings) (*c.map)[c.name] = finite_coupling(vm, c.key);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return exit_failure;
  }

  try {
    perform<2, 1, route>::eval(p1, p2, L, n);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return exit_failure;
  }
  return 0;
}
