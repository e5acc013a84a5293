#ifndef QUENCH_PERFORM_HPP
#define QUENCH_PERFORM_HPP

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <complex>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "BasisFactory.hpp"
#include "Hamiltonian.hpp"
#include "PE.hpp"
#include "progress.hpp"
#include "table_file.hpp"

typedef std::map<std::string, double> parameters;

// Bit i clear for the n sites of the middle block (one more traced site above it than below
// when L - n is odd), set for every traced site.
template <int L, int n>
std::bitset<L> subsystem_pattern() {
  const int left = (L - n) / 2;
  const int right = left + n;
  std::bitset<L> pattern;
  for (int i = 0; i < left; ++i) pattern.set(i);
  for (int i = left; i < right; ++i) pattern.reset(i);
  for (int i = right; i < L; ++i) pattern.set(i);
  return pattern;
}

// The spectra are part of the result: a lost console ends the run before its long sweep.
inline void check_console() {
  if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
}

// The table is worthless with a row missing, so a failed write ends the run at once.
inline void write_row(std::ostream& out, double T, double value) {
  out << T << " " << value << std::endl;
  if (!out) throw std::runtime_error(std::string("cannot write to ") + output_table);
  if (!std::cout) check_console();
}

inline void open_table(table_stream& table) {
  check_console();
  table.open();
}

inline void close_table(table_stream& table) { table.commit(); }

inline void check_converged(int info, const char* what) {
  if (info != 0)
    throw std::runtime_error(std::string("diagonalisation of the ") + what +
                             " did not converge (LAPACK info " + std::to_string(info) + ")");
}

// Header, then at most five values, each followed by " ".
template <class Values>
void print_spectrum(const char* header, const Values& evals, std::size_t count) {
  std::cout << header << std::endl;
  for (std::size_t k = 0; k < std::min<std::size_t>(5, count); ++k) std::cout << evals[k] << " ";
  std::cout << std::endl;
}

template <int L, int n, class Basis>
void perform_time(mtx& evecs, tensorvector<double>& evals, Basis& basis, state& reference_state,
                  state& initial_state, std::ostream& out) {
  const std::bitset<L> pattern = subsystem_pattern<L, n>();
  std::cout << pattern << std::endl;
  PE<L, n, Basis> pe(pattern, basis);
  Progress progress = Progress::on_stderr();
  progress.start_steps("sweep", 10000);
  for (double T = 0.0; T < 100.0; T += 0.01) {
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
  check_converged(initial.template Diagonalize<HERMITIAN>(evals.data(), true), "initial Hamiltonian");
  mtx& evecs = initial;

  Hamiltonian<L, SimpleBasis<L>> quenched(parms2, basis);
  tensorvector<double> quenched_evals(pow2<L>(), 0.0);
  check_converged(quenched.template Diagonalize<HERMITIAN>(quenched_evals.data(), true),
                  "quenched Hamiltonian");
  mtx& quenched_evecs = quenched;

  progress.finish();
  print_spectrum("Low-lying states of T=0-Hamiltonian: ", evals, evals.size());
  print_spectrum("Low-lying states of quenched Hamiltonian: ", quenched_evals,
                 quenched_evals.size());

  state state0 = evecs.column(0);
  state refstate(state0);
  // Nothing below reads the initial Hamiltonian: give its matrix back.
  evecs.resize(0, 0);
  tensorvector<double>().swap(evals);

  std::cout << "Energy of initial state in quenched Hamiltonian: " << std::endl;
  state coeff = coefficients(quenched_evecs, state0);
  for (std::size_t k = 0; k < coeff.size(); ++k)
    coeff[k] = (coeff[k] * std::conj(coeff[k])) * quenched_evals[k];
  std::complex<double> energy(0.0, 0.0);
  for (std::size_t k = 0; k < coeff.size(); ++k) energy += coeff[k];
  std::cout << energy.real() << std::endl;

  table_stream table;
  open_table(table);
  perform_time<L, n, SimpleBasis<L>>(quenched_evecs, quenched_evals, basis, refstate, state0, table);
  close_table(table);
}

// Runs the straightforward quench (defined in reference_quench.hpp).
struct reference_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

// Runs the fast quench (defined in fast_quench.hpp).
struct fast_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

// The grid of built pairs: every even L from 2 to 12 and every n from 1 to L - 1. The search
// walks up L along n = 1, then up n within the matching L; the two terminal kinds reject.
template <int L, int n, class Route>
struct perform {
  static void eval(parameters& p1, parameters& p2, int Lrun, int nrun) {
    if (Lrun == L && nrun == n)
      Route::template run<L, n>(p1, p2);
    else if (Lrun == L)
      perform<L, n + 1, Route>::eval(p1, p2, Lrun, nrun);
    else
      perform<L + 2, n, Route>::eval(p1, p2, Lrun, nrun);
  }
};

template <int L, class Route>
struct perform<L, L, Route> {
  static void eval(parameters&, parameters&, int, int) { throw std::runtime_error("L out of bounds."); }
};

template <int n, class Route>
struct perform<14, n, Route> {
  static void eval(parameters&, parameters&, int, int) { throw std::runtime_error("L out of bounds."); }
};

#endif
