#ifndef QUENCH_CONSOLE_CONSUMER_HPP
#define QUENCH_CONSOLE_CONSUMER_HPP

// quench's own consumer of a run: the console lines on standard output, the rows of the one
// block into the table (table_file.hpp), the progress line on a terminal's standard error.

#include <cstddef>
#include <string>
#include <vector>

#include "fast/run.hpp"
#include "progress.hpp"
#include "table_file.hpp"

class ConsoleConsumer : public fast::RunConsumer {
 public:
  ConsoleConsumer() : progress_(Progress::on_stderr()) {}

  void basis_size(unsigned long states) override;
  void spectra(const std::vector<double>& before, const std::vector<double>& after) override;
  void energy(double quenched_energy) override;
  // The table is opened here, before the block's lines: a table that cannot be written ends
  // the run before them, as the console is checked then too.
  void block(int n, const std::string& pattern) override;
  void rows(const fast::RowBatch& batch) override;
  void stage(const std::string& what) override;
  void progress(std::size_t done, std::size_t total) override;

  // Once the run has returned: the table under its name.
  void finish();

 private:
  Progress progress_;
  table_stream table_;
  bool table_open_ = false;
  std::size_t shown_ = 0;
};

#endif
