#ifndef QUENCH_RUN_OUTPUT_HPP
#define QUENCH_RUN_OUTPUT_HPP

// What a run writes, the same on both routes: the console lines, the sweep's times, the rows of
// the table, and the checks that turn a failed write or a failed LAPACK call into an error.

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_file.hpp"

// Throws std::runtime_error naming `step` unless info is LAPACK's 0.
void check_lapack(int info, const std::string& step);

// The spectra are part of the result: a lost console ends the run before its long sweep.
void check_console();

// "Basis has 2^sites states.", the line each basis of the run reports.
void print_basis_size(unsigned long states);

// The two spectra, each as its header and at most five of its lowest values.
void print_spectra(const double* initial, std::size_t initial_count, const double* quenched,
                   std::size_t quenched_count);

// <psi|H|psi> of the initial state in the quenched Hamiltonian.
void print_quenched_energy(double energy);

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

// The pattern as a line of bits, site L - 1 first.
void print_pattern_line(const std::string& pattern);

template <int L>
void print_block_pattern(const std::bitset<L>& pattern) {
  print_pattern_line(pattern.to_string());
}

// The full bit string whose traced sites (set bits of pattern) read ptrue and whose
// subsystem sites read pfalse, both filled from the lowest site upwards.
template <int NF, int NT>
std::bitset<NF + NT> merge(const std::bitset<NF + NT>& pattern, const std::bitset<NF>& pfalse,
                           const std::bitset<NT>& ptrue) {
  std::bitset<NF + NT> ret;
  int ifalse = 0;
  int itrue = 0;
  for (int i = 0; i < NF + NT; ++i) {
    if (pattern[i])
      ret[i] = ptrue[itrue++];
    else
      ret[i] = pfalse[ifalse++];
  }
  return ret;
}

// Rounding can push a probability of an exact 0 or 1/2 just outside [0, 1/2], by a few units of
// 1e-15; that noise is clamped. Anything not finite or further out is a fault of the
// computation, and a row that hid it would be a wrong result.
constexpr double error_probability_noise = 1e-12;

inline double clamp_error_probability(double pe) {
  if (!(pe >= -error_probability_noise && pe <= 0.5 + error_probability_noise)) {
    std::ostringstream what;
    what.precision(17);
    what << "the error probability came out as " << pe << ", outside [0, 0.5]";
    throw std::runtime_error(what.str());
  }
  return std::min(0.5, std::max(0.0, pe));
}

// The Helstrom error probability of two equally likely reduced states whose difference has the
// given trace norm: the value of a row.
inline double error_probability(double trace_norm) {
  return clamp_error_probability(trace_norm * (-0.25) + 0.5);
}

// The times of the sweep, accumulated as the table has always listed them (the sum of 0.01
// steps, not multiples of it, which differ in the last digit).
std::vector<double> sweep_times();

// Checks the console, then opens the table.
void open_table(table_stream& table);
void close_table(table_stream& table);

// Rows (times[t], values[t]) in one write, so that the table holds whole lines only; the table
// is worthless with a row missing, so a failed write ends the run at once.
void write_rows(std::ostream& out, const double* times, const double* values, int count);

inline void write_row(std::ostream& out, double T, double value) { write_rows(out, &T, &value, 1); }

#endif
