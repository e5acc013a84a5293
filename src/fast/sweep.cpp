/*
 * Evolves the initial state through the requested times and hands the consumer one batch of rows
 * per block of times. active_sectors first picks the sectors where the state has a component;
 * sweep then builds one propagator for each, in the same order, so that index k means the same
 * sector in the propagators, the amplitudes and the reference. Each grid block is evolved in all
 * sectors before its delivered points are cut out and measured into arrays that every batch
 * reuses.
 */
#include "fast/sweep.hpp"

#include <algorithm>
#include <complex>
#include <cstddef>

#include "fast/propagator.hpp"
#include "fast/time_grid.hpp"

namespace fast {

// The reference points into initial and into zeros, so initial must outlive the result. Growing
// zeros moves its inner vectors without moving their elements, which keeps the earlier pointers
// good. Stride 0 makes every time index read the same time-0 amplitudes.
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

namespace {

// |<psi(0)|psi(t)>|^2, the state at time 0 being real.
double echo_at(const std::vector<Amplitudes>& reference, const std::vector<Amplitudes>& chain,
               int t) {
  std::complex<double> overlap(0.0, 0.0);
  for (std::size_t s = 0; s < chain.size(); ++s) {
    const double* re = chain[s].re + static_cast<std::size_t>(t) * chain[s].stride;
    const double* im = chain[s].im + static_cast<std::size_t>(t) * chain[s].stride;
    double sum_re = 0.0, sum_im = 0.0;
    // The length comes from the chain, since the reference's stride is 0.
    for (std::size_t i = 0; i < chain[s].stride; ++i) {
      sum_re += reference[s].re[i] * re[i];
      sum_im += reference[s].re[i] * im[i];
    }
    overlap += std::complex<double>(sum_re, sum_im);
  }
  // The sectors' overlaps are added as complex numbers before squaring, so their relative phases
  // count.
  return std::norm(overlap);
}

// The batch's arrays, sized for the largest batch and handed out for each.
struct BatchValues {
  std::vector<double> pe, entropy, renyi2, echo, sz, sx;

  BatchValues(unsigned quantities, std::size_t blocks, int sites) {
    const std::size_t most = times_per_block;
    if (quantities & pe_quantity) pe.resize(blocks * most);
    if (quantities & entropy_quantity) {
      entropy.resize(blocks * most);
      renyi2.resize(blocks * most);
    }
    if (quantities & echo_quantity) echo.resize(most);
    if (quantities & magnetisation_quantity) {
      sz.resize(static_cast<std::size_t>(sites) * most);
      sx.resize(static_cast<std::size_t>(sites) * most);
    }
  }
};

const double* asked(unsigned quantities, unsigned q, const std::vector<double>& v) {
  return (quantities & q) ? v.data() : nullptr;
}

void check_stop(RunConsumer& out) {
  if (out.stop_requested()) throw RunStopped();
}

}  // namespace

void sweep(const SweepWork& work, const Decomposition& quenched, const ActiveSectors& active,
           const RunRequest& request, RunConsumer& out) {
  std::vector<Propagator> props;
  for (int s : active.index) {
    const SectorPart& part = quenched.parts[s];
    props.emplace_back(part.hamiltonian, part.evals.front(), part.upper, part.component);
  }
  const std::vector<double>& times = *work.times;
  // Both ends are clamped so the unsigned difference cannot wrap: with 100 times and rows 120 to
  // 200 asked, last_row is 100 and total is 100 - 100 = 0.
  const std::size_t last_row = std::min(request.last_row, times.size());
  const std::size_t total = last_row - std::min(request.first_row, last_row);
  const unsigned q = request.quantities;
  std::vector<ReducedBlocks>& blocks = *work.blocks;
  BatchValues values(q, blocks.size(), request.L);
  std::vector<Amplitudes> amplitudes(props.size()), delivered(props.size());
  TimeGrid grid(times, request.first_row, last_row);
  GridBlock block;
  std::size_t done = 0;
  out.progress(0, total);
  while (grid.next(block)) {
    check_stop(out);
    for (std::size_t k = 0; k < props.size(); ++k) {
      props[k].evolve_span(block.times.data(), block.count, block.more);
      amplitudes[k] = {props[k].real_parts(), props[k].imaginary_parts(), props[k].dim()};
    }
    const int count = block.delivered_end - block.delivered_begin;
    // Skipped only after the evolution, because later blocks continue from the state the
    // propagators have reached.
    if (count == 0) continue;
    for (std::size_t k = 0; k < props.size(); ++k) {
      const std::size_t skip = static_cast<std::size_t>(block.delivered_begin) * amplitudes[k].stride;
      delivered[k] = {amplitudes[k].re + skip, amplitudes[k].im + skip, amplitudes[k].stride};
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      // Rows are packed by this batch's count, not by times_per_block: with count 10, block 3
      // starts at 30.
      const std::size_t at = b * static_cast<std::size_t>(count);
      if (q & pe_quantity) blocks[b].eval(delivered, count, values.pe.data() + at);
      if (q & entropy_quantity)
        blocks[b].entropies(delivered, count, values.entropy.data() + at, values.renyi2.data() + at);
    }
    if (q & echo_quantity)
      for (int t = 0; t < count; ++t) values.echo[static_cast<std::size_t>(t)] = echo_at(active.reference, delivered, t);
    if (q & magnetisation_quantity) work.profile->eval(delivered, count, values.sz.data(), values.sx.data());
    RowBatch batch;
    batch.first = block.first_row;
    batch.count = count;
    batch.times = times.data() + block.first_row;
    // These point into values, which the next batch overwrites, so they hold only until then; null
    // marks a quantity that was not requested.
    batch.pe = asked(q, pe_quantity, values.pe);
    batch.entropy = asked(q, entropy_quantity, values.entropy);
    batch.renyi2 = asked(q, entropy_quantity, values.renyi2);
    batch.echo = asked(q, echo_quantity, values.echo);
    batch.sz = asked(q, magnetisation_quantity, values.sz);
    batch.sx = asked(q, magnetisation_quantity, values.sx);
    out.rows(batch);
    done += static_cast<std::size_t>(count);
    out.progress(done, total);
    // Checked here too, so that a stop requested during the last batch still throws.
    check_stop(out);
  }
}

}  // namespace fast
