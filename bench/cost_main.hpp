#ifndef QUENCH_BENCH_COST_MAIN_HPP
#define QUENCH_BENCH_COST_MAIN_HPP

// The command line shared by the timing helpers: NAME [--min-seconds S] SIZE..., one line
// "SIZE SECONDS" per size on standard output.

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

typedef double (*cost_of_call)(int size, double min_seconds, std::mt19937_64& rng);

inline int cost_main(int argc, char** argv, const char* name, cost_of_call seconds_per_call) {
  double min_seconds = 1.0;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--min-seconds" && i + 1 < argc)
      min_seconds = std::atof(argv[++i]);
    else if (std::atoi(arg.c_str()) > 0)
      sizes.push_back(std::atoi(arg.c_str()));
    else {
      std::cerr << "usage: " << name << " [--min-seconds S] SIZE...\n";
      return 2;
    }
  }
  std::mt19937_64 rng(12345);
  for (int size : sizes) std::cout << size << " " << seconds_per_call(size, min_seconds, rng) << std::endl;
  return 0;
}

#endif
