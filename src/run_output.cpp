#include "run_output.hpp"

#include <charconv>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

void check_lapack(int info, const std::string& step) {
  if (info == 0) return;
  const std::string code = " (LAPACK info " + std::to_string(info) + ")";
  // LAPACK reports a failed computation as a positive info and a bad argument as a negative one.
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
  // A basis of 4 states prints 4 values, since count caps the loop.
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

namespace {

// Whether `out` writes a double as printf's %.<precision>g does: general notation, no flags
// that change it, no field width, the classic locale; and in at most 17 digits, so that a
// row fits the line below.
bool general_format(const std::ostream& out) {
  const std::ios_base::fmtflags changes = std::ios_base::floatfield | std::ios_base::showpoint |
                                          std::ios_base::showpos | std::ios_base::uppercase;
  return (out.flags() & changes) == 0 && out.width() == 0 && out.precision() > 0 &&
         out.precision() <= 17 &&
         out.getloc() == std::locale::classic();
}

// The rows as `out` would format them. std::to_chars in general notation gives %g's
// characters, and spares a run of 10^4 rows the stream's locale lookups for every number
// (some 3 % of a run at L = 10).
std::string formatted_rows(const std::ostream& out, const double* times, const double* values,
                           int count) {
  if (!general_format(out)) {
    std::ostringstream rows;
    rows.copyfmt(out);
    for (int t = 0; t < count; ++t) rows << times[t] << " " << values[t] << "\n";
    return rows.str();
  }
  const int precision = static_cast<int>(out.precision());
  std::string rows;
  char line[128];
  for (int t = 0; t < count; ++t) {
    char* end = line + sizeof line;
    char* at = std::to_chars(line, end, times[t], std::chars_format::general, precision).ptr;
    *at++ = ' ';
    at = std::to_chars(at, end, values[t], std::chars_format::general, precision).ptr;
    *at++ = '\n';
    rows.append(line, at);
  }
  return rows;
}

}  // namespace

void write_rows(std::ostream& out, const double* times, const double* values, int count) {
  out << formatted_rows(out, times, values, count) << std::flush;
  if (!out) throw std::runtime_error(std::string("cannot write to ") + output_table);
  if (!std::cout) check_console();
}
