/*
 * Turns the callbacks of a run into console lines, table rows and a progress line. Callbacks that
 * print clear the progress line first; block opens the table before rows fills it, and finish
 * closes it.
 */
#include "console_consumer.hpp"

#include "run_output.hpp"

void ConsoleConsumer::basis_size(unsigned long states) {
  progress_.clear();
  print_basis_size(states);
}

void ConsoleConsumer::spectra(const std::vector<double>& before, const std::vector<double>& after) {
  progress_.clear();
  print_spectra(before.data(), before.size(), after.data(), after.size());
}

void ConsoleConsumer::energy(double quenched_energy) {
  progress_.clear();
  print_quenched_energy(quenched_energy);
}

void ConsoleConsumer::block(int, const std::string& pattern) {
  progress_.clear();
  if (!table_open_) {
    open_table(table_);
    table_open_ = true;
  }
  print_pattern_line(pattern);
}

void ConsoleConsumer::rows(const fast::RowBatch& batch) {
  write_rows(table_, batch.times, batch.pe, batch.count);
}

void ConsoleConsumer::stage(const std::string& what) {
  if (what != "sweep") progress_.stage(what);
}

void ConsoleConsumer::progress(std::size_t done, std::size_t total) {
  if (done == 0) {
    progress_.start_steps("sweep", total);
    shown_ = 0;
    return;
  }
  // done is a running total, so only the difference is stepped: after 3, a call with 5 steps twice
  // and a repeated 5 not at all.
  for (; shown_ < done; ++shown_) progress_.step();
}

void ConsoleConsumer::finish() {
  progress_.finish();
  close_table(table_);
}
