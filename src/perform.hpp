/*
 * Computes one quench from start to end: the lowest eigenvector of the initial Hamiltonian is
 * expanded in the eigenvectors of the quenched one, then evolved to each sweep time and compared
 * with its unevolved self. perform_quench prepares the spectra and states and hands them to
 * perform_time, which writes one table row per time.
 */
#ifndef QUENCH_PERFORM_HPP
#define QUENCH_PERFORM_HPP

// The straightforward route: two dense Hermitian decompositions of the full matrices, the
// reduced matrices by plain sums over configurations.

#include <bitset>
#include <complex>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "BasisFactory.hpp"
#include "Hamiltonian.hpp"
#include "PE.hpp"
#include "config.hpp"
#include "parameters.hpp"
#include "progress.hpp"
#include "routes.hpp"
#include "run_output.hpp"
#include "table_file.hpp"

template <int L, int n, class Basis>
void perform_time(mtx& evecs, tensorvector<double>& evals, Basis& basis, state& reference_state,
                  state& initial_state, std::ostream& out) {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  print_block_pattern<L>(pattern);
  PE<L, n, Basis> pe(pattern, basis);
  Progress progress = Progress::on_stderr();
  const std::vector<double> times = sweep_times();
  progress.start_steps("sweep", times.size());
  for (const double T : times) {
    // Each time starts again from initial_state, not from the previous cstate, so rounding errors
    // do not build up along the sweep.
    state cstate = evolve(initial_state, evecs, evals, T);
    const double value = pe.eval(reference_state, cstate);
    write_row(out, T, value);
    progress.step();
  }
}

// The straightforward quench: two dense Hermitian decompositions of the full matrices.
template <int L, int n>
void perform_quench(parameters& parms1, parameters& parms2) {
  SimpleBasis<L> basis;
  Progress progress = Progress::on_stderr();
  progress.stage("diagonalising");

  Hamiltonian<L, SimpleBasis<L>> initial(parms1, basis);
  tensorvector<double> evals(pow2<L>(), 0.0);
  check_lapack(initial.template Diagonalize<HERMITIAN>(evals.data(), true),
               "diagonalisation of the initial Hamiltonian");
  // Diagonalize leaves the eigenvectors in the Hamiltonian's own storage, so this is another name
  // for `initial`, not a copy.
  mtx& evecs = initial;

  Hamiltonian<L, SimpleBasis<L>> quenched(parms2, basis);
  tensorvector<double> quenched_evals(pow2<L>(), 0.0);
  check_lapack(quenched.template Diagonalize<HERMITIAN>(quenched_evals.data(), true),
               "diagonalisation of the quenched Hamiltonian");
  mtx& quenched_evecs = quenched;

  progress.finish();
  print_spectra(evals.data(), evals.size(), quenched_evals.data(), quenched_evals.size());

  // Column 0 belongs to the lowest eigenvalue, as LAPACK sorts them ascending. Take both states
  // before evecs is emptied.
  state state0 = evecs.column(0);
  state refstate(state0);
  // Nothing below reads the initial Hamiltonian: give its matrix back.
  evecs.resize(0, 0);
  tensorvector<double>().swap(evals);

  state coeff = coefficients(quenched_evecs, state0);
  // Each coefficient becomes its weight times its eigenvalue: weights 0.25 and 0.75 at energies -2
  // and 2 add up to 1.
  for (std::size_t k = 0; k < coeff.size(); ++k)
    coeff[k] = (coeff[k] * std::conj(coeff[k])) * quenched_evals[k];
  std::complex<double> energy(0.0, 0.0);
  for (std::size_t k = 0; k < coeff.size(); ++k) energy += coeff[k];
  print_quenched_energy(energy.real());

  // Opened only after both decompositions succeeded; an exception during the sweep skips
  // close_table, and with it the commit.
  table_stream table;
  open_table(table);
  perform_time<L, n, SimpleBasis<L>>(quenched_evecs, quenched_evals, basis, refstate, state0, table);
  close_table(table);
}

#endif
