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
           std::ostream& out, Progress* progress, const TableRows& rows) {
  std::vector<Propagator> props;
  for (int s : active) {
    const SectorPart& part = quenched.parts[s];
    props.emplace_back(part.hamiltonian, part.evals.front(), part.upper, part.component);
  }
  const std::vector<double> times = sweep_times();
  const std::size_t end = std::min(times.size(), rows.last);
  const std::size_t begin = std::min(rows.first, end);
  if (progress) progress->start_steps("sweep", end - begin);
  std::vector<double> values(times_per_block);
  std::vector<Amplitudes> amplitudes(props.size());
  for (std::size_t first = 0; first < end; first += times_per_block) {
    const int count = static_cast<int>(std::min<std::size_t>(times_per_block, times.size() - first));
    for (std::size_t k = 0; k < props.size(); ++k) {
      props[k].evolve_block(times, first, count);
      amplitudes[k] = {props[k].real_parts(), props[k].imaginary_parts(), props[k].dim()};
    }
    if (first + static_cast<std::size_t>(count) <= begin) continue;
    pe.eval(amplitudes, count, values.data());
    const std::size_t from = std::max(first, begin), to = std::min(first + count, end);
    write_rows(out, times.data() + from, values.data() + (from - first), static_cast<int>(to - from));
    if (progress)
      for (std::size_t t = from; t < to; ++t) progress->step();
  }
}

}  // namespace fast
