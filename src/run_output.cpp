#include "run_output.hpp"

#include <iostream>
#include <sstream>
#include <stdexcept>

void check_lapack(int info, const std::string& step) {
  if (info == 0) return;
  const std::string code = " (LAPACK info " + std::to_string(info) + ")";
  if (info > 0) throw std::runtime_error(step + " did not converge" + code);
  throw std::runtime_error(step + " was given an invalid argument" + code);
}

void check_console() {
  if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
}

void print_basis_size(unsigned long states) {
  std::cout << "Basis has " << states << " states." << std::endl;
}

namespace {

// Header, then at most five values, each followed by " ".
void print_spectrum(const char* header, const double* evals, std::size_t count) {
  std::cout << header << std::endl;
  for (std::size_t k = 0; k < std::min<std::size_t>(5, count); ++k) std::cout << evals[k] << " ";
  std::cout << std::endl;
}

}  // namespace

void print_spectra(const double* initial, std::size_t initial_count, const double* quenched,
                   std::size_t quenched_count) {
  print_spectrum("Low-lying states of T=0-Hamiltonian: ", initial, initial_count);
  print_spectrum("Low-lying states of quenched Hamiltonian: ", quenched, quenched_count);
}

void print_quenched_energy(double energy) {
  std::cout << "Energy of initial state in quenched Hamiltonian: " << std::endl;
  std::cout << energy << std::endl;
}

void print_pattern_line(const std::string& pattern) { std::cout << pattern << std::endl; }

std::vector<double> sweep_times() {
  constexpr double end = 100.0, step = 0.01;
  std::vector<double> times;
  // Room for the grid at once: grown by doubling, the vector would pass through a block of
  // 128 KiB, which the allocator maps and unmaps, and after which it keeps blocks up to that
  // size in the heap for the rest of the run.
  times.reserve(static_cast<std::size_t>(end / step) + 1);
  for (double T = 0.0; T < end; T += step) times.push_back(T);
  return times;
}

void open_table(table_stream& table) {
  check_console();
  table.open();
}

void close_table(table_stream& table) { table.commit(); }

void write_rows(std::ostream& out, const double* times, const double* values, int count) {
  std::ostringstream rows;
  rows.copyfmt(out);
  for (int t = 0; t < count; ++t) rows << times[t] << " " << values[t] << "\n";
  out << rows.str() << std::flush;
  if (!out) throw std::runtime_error(std::string("cannot write to ") + output_table);
  if (!std::cout) check_console();
}
