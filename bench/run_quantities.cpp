// The cost of each quantity of the run interface beside P_e: one run per quantity on the same
// chain, block and grid, in rounds A B C D E A B C D E, each run timed alone; prints the median
// time of each relative to P_e alone and to the evolution alone (echo is nearly free, so it
// stands for the evolution).
//
//   run_quantities [L] [n] [rounds]      default 12 6 5

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fast/run.hpp"

namespace {

struct Discard : fast::RunConsumer {
  void rows(const fast::RowBatch&) override {}
};

double seconds(const fast::RunRequest& r) {
  Discard out;
  const auto start = std::chrono::steady_clock::now();
  fast::run(r, out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int L = argc > 1 ? std::atoi(argv[1]) : 12;
  const int n = argc > 2 ? std::atoi(argv[2]) : 6;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const struct {
    const char* name;
    unsigned quantities;
  } runs[] = {{"pe", fast::pe_quantity},
              {"entropy", fast::entropy_quantity},
              {"echo", fast::echo_quantity},
              {"magnetisation", fast::magnetisation_quantity},
              {"all", fast::pe_quantity | fast::entropy_quantity | fast::echo_quantity |
                          fast::magnetisation_quantity}};
  std::vector<std::vector<double>> times(sizeof runs / sizeof runs[0]);
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < times.size(); ++k) {
      fast::RunRequest r;
      r.L = L;
      r.blocks = {n};
      r.before = {{"Jxy", 1.0}, {"Jz", 0.5}, {"hx", 0.3}};
      r.after = {{"Jxy", 0.8}, {"Jz", -0.7}, {"hx", 0.6}};
      r.quantities = runs[k].quantities;
      times[k].push_back(seconds(r));
    }
  const double pe = median(times[0]), echo = median(times[2]);
  std::printf("L = %d, n = %d, default grid, %d rounds; median relative to pe alone, and its "
              "cost above the echo run (the evolution)\n", L, n, rounds);
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double t = median(times[k]);
    std::printf("%-14s %6.3f s  %5.2f x pe   above evolution %5.2f x pe's\n", runs[k].name, t, t / pe,
                (t - echo) / (pe - echo));
  }
}
