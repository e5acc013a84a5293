#include "fast/sweep.hpp"

#include <algorithm>
#include <cstddef>

#include "fast/propagator.hpp"
#include "run_output.hpp"

namespace fast {

ActiveSectors active_sectors(const Decomposition& initial) {
  ActiveSectors a;
  for (int s = 0; s < 4; ++s) {
    const std::vector<double>& component = initial.parts[s].component;
    if (component.empty()) continue;
    a.index.push_back(s);
    a.zeros.emplace_back(component.size(), 0.0);
    a.reference.push_back({component.data(), a.zeros.back().data(), 0});
  }
  return a;
}

void sweep(ReducedBlocks& pe, const Decomposition& quenched, const std::vector<int>& active,
           std::ostream& out, Progress* progress) {
  std::vector<Propagator> props;
  for (int s : active) {
    const SectorPart& part = quenched.parts[s];
    props.emplace_back(part.hamiltonian, part.evals.front(), part.upper, part.component);
  }
  const std::vector<double> times = sweep_times();
  if (progress) progress->start_steps("sweep", times.size());
  std::vector<double> values(times_per_block);
  std::vector<Amplitudes> amplitudes(props.size());
  for (std::size_t first = 0; first < times.size(); first += times_per_block) {
    const int count = static_cast<int>(std::min<std::size_t>(times_per_block, times.size() - first));
    for (std::size_t k = 0; k < props.size(); ++k) {
      props[k].evolve_block(times, first, count);
      amplitudes[k] = {props[k].real_parts(), props[k].imaginary_parts(), props[k].dim()};
    }
    pe.eval(amplitudes, count, values.data());
    write_rows(out, times.data() + first, values.data(), count);
    if (progress)
      for (int t = 0; t < count; ++t) progress->step();
  }
}

}  // namespace fast
