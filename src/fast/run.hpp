#ifndef QUENCH_FAST_RUN_HPP
#define QUENCH_FAST_RUN_HPP

// The engine's one entry point: a quench described by a RunRequest, its results handed to a
// RunConsumer as they come. The engine owns no file, stream or global of its own; quench's
// console lines and table are one consumer, an in-process caller's arrays another
// (docs/run-interface.md).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "parameters.hpp"  // parameters: std::map<std::string, double> with "Jxy", "Jz", "hx"

namespace fast {

enum Quantity : unsigned {
  pe_quantity = 1u,             // Helstrom error probability of the block
  entropy_quantity = 2u,        // von Neumann and Renyi-2 entropies of the block (natural log)
  echo_quantity = 4u,           // Loschmidt echo |<psi(0)|psi(T)>|^2 (one per run, not per block)
  magnetisation_quantity = 8u,  // <S^z_i>, <S^x_i> for every site i (one per run)
};

struct RunRequest {
  int L = 0;                    // even, 2 .. the build's maximum (QUENCH_MAX_L)
  std::vector<int> blocks;      // middle-block sizes n (1 .. L-1), by the rule of quench
  parameters before, after;     // the couplings before and after the quench
  std::vector<double> times;    // finite, >= 0, non-decreasing; empty: quench's 10000 times
  unsigned quantities = pe_quantity;
  int threads = 0;              // 0: the build's own choice (always 1 in the default build)
  // Only rows first_row .. last_row - 1 of the grid are computed and delivered (the state is
  // still evolved from T = 0 through every earlier time, so the values are the same bits as in
  // a whole run). Defaults: the whole grid.
  std::size_t first_row = 0;
  std::size_t last_row = static_cast<std::size_t>(-1);
};

// Consecutive rows first .. first + count - 1 of the request's grid, in the order computed.
struct RowBatch {
  std::size_t first = 0;
  int count = 0;
  const double* times = nullptr;     // count values
  // Per block b (index into request.blocks) and time t: x[b * count + t]; null unless asked for.
  const double* pe = nullptr;
  const double* entropy = nullptr;   // von Neumann
  const double* renyi2 = nullptr;
  const double* echo = nullptr;      // count values
  const double* sz = nullptr;        // site i, time t: sz[i * count + t]; L rows
  const double* sx = nullptr;
};

// Receives a run's results as they come. quench's console lines and table are one consumer;
// the Python module's arrays another. Every call is made on the thread that called run().
class RunConsumer {
 public:
  virtual ~RunConsumer() = default;
  virtual void basis_size(unsigned long /*states*/) {}   // each "Basis has N states." line
  virtual void spectra(const std::vector<double>& /*before*/,
                       const std::vector<double>& /*after*/) {}  // at most five lowest each
  virtual void energy(double /*quenched_energy*/) {}
  virtual void block(int /*n*/, const std::string& /*pattern*/) {}  // the block's bit line
  virtual void rows(const RowBatch& /*batch*/) = 0;
  virtual void stage(const std::string& /*what*/) {}     // progress: a stage begins
  virtual void progress(std::size_t /*done*/, std::size_t /*total*/) {}  // rows done
  // Polled at least once per batch of rows; true ends the run by throwing RunStopped.
  virtual bool stop_requested() { return false; }
};

struct RunStopped : std::runtime_error {
  RunStopped() : std::runtime_error("run stopped") {}
};

// Throws std::invalid_argument for a request quench's command line would refuse, with the same
// text (e.g. "L out of bounds."), before any call to `out`; std::runtime_error for failures of
// the computation. Thread-safe: two runs in two threads give the results of each alone.
void run(const RunRequest& request, RunConsumer& out);

// The checks run() makes before anything else, alone: throws std::invalid_argument as run()
// would, returns otherwise.
void validate(const RunRequest& request);

// The grid an empty request.times stands for: quench's 10000 times 0, 0.01, ..., 99.99, each
// the sum of the steps before it (not a multiple of the step, which differs in the last digit).
std::vector<double> default_times();

// The longest chain this build computes (QUENCH_MAX_L).
int max_sites();

}  // namespace fast

#endif
