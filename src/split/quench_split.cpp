// quench-split: one run of quench split by time. In a case directory holding params.cfg,
//   quench-split part K k   computes rows of part k of K into pe_vs_T.part-k-of-K,
//   quench-split merge K    joins the K parts into pe_vs_T.dat, the table one run would write.
// Each part evolves the state from T = 0 as the whole run does and computes only its own rows,
// so its rows are the same bits; see docs/wide-build.md, "Runs split by time".

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.hpp"
#include "fast/run.hpp"
#include "fast/threads.hpp"
#include "progress.hpp"
#include "run_output.hpp"
#include "split/part_file.hpp"
#include "split/parts.hpp"
#include "table_file.hpp"

namespace {

const int exit_usage = 2;
const int exit_failure = 3;

const char usage[] = "usage: quench-split part K k | quench-split merge K (in the case's directory)";

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A count of 1 .. limit written in plain decimal digits.
std::size_t count_argument(const char* text, std::size_t limit, const char* what) {
  const std::string s(text);
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(s) < 1 || std::stoul(s) > limit)
    throw usage_error(std::string(what) + " must be a whole number from 1 to " +
                      std::to_string(limit) + ", not '" + printable_message(s, 40) + "'");
  return std::stoul(s);
}

// params.cfg's bytes (what a part's record checks) and the run they describe.
struct Case {
  std::string text;
  run_config config;
};

constexpr std::size_t param_file_cap = 1 << 20;

Case read_case() {
  Case c;
  // Its size first: a huge file is refused before it is read into memory.
  std::error_code size_error;
  if (std::filesystem::file_size("params.cfg", size_error) > param_file_cap && !size_error)
    throw std::runtime_error("params.cfg is too large (at most 1 MiB)");
  if (!split::read_whole_file("params.cfg", c.text))
    throw std::runtime_error("cannot read params.cfg in this directory");
  if (c.text.size() > param_file_cap) throw std::runtime_error("params.cfg is too large (at most 1 MiB)");
  std::istringstream in(c.text);
  try {
    c.config = read_config(in);
  } catch (const unreadable_config&) {
    throw std::runtime_error("cannot read params.cfg in this directory");
  }
  if (!supported_size(c.config.L, c.config.n)) throw std::runtime_error("L out of bounds.");
  return c;
}

// The executable's own bytes: parts computed by another build may differ in their last bits.
std::uint64_t build_checksum() {
  std::string bytes;
  if (!split::read_whole_file("/proc/self/exe", bytes))
    throw std::runtime_error("cannot read the quench-split executable (/proc/self/exe)");
  return split::checksum(bytes);
}

// How the table prints the time of each row.
std::vector<std::string> row_times() {
  std::vector<std::string> times;
  for (const double T : sweep_times()) {
    std::ostringstream out;
    out << T;
    times.push_back(out.str());
  }
  return times;
}

split::PartRecord record_of(const Case& c, std::size_t parts, std::size_t k, std::uint64_t build) {
  split::PartRecord r;
  r.k = k;
  r.parts = parts;
  r.rows = split::part_rows(sweep_times().size(), parts, k);
  r.params = split::checksum(c.text);
  r.build = build;
  return r;
}

// quench's console lines, and the part's rows, formatted as in quench's table, into its file;
// the progress line of quench on a terminal.
class PartWriter : public fast::RunConsumer {
 public:
  PartWriter(split::PartFile& file, std::size_t first) : file_(file), next_(first) {}
  void basis_size(unsigned long states) override {
    progress_.clear();
    print_basis_size(states);
  }
  void spectra(const std::vector<double>& before, const std::vector<double>& after) override {
    progress_.clear();
    print_spectra(before.data(), before.size(), after.data(), after.size());
  }
  void energy(double e) override {
    progress_.clear();
    print_quenched_energy(e);
  }
  void block(int, const std::string& pattern) override {
    progress_.clear();
    // The spectra are part of the result: a lost console ends the run before its sweep.
    check_console();
    print_pattern_line(pattern);
  }
  void rows(const fast::RowBatch& batch) override {
    if (batch.first != next_ || !batch.pe)
      throw std::runtime_error("the run delivered rows out of order");
    std::ostringstream out;
    write_rows(out, batch.times, batch.pe, batch.count);
    file_.write(out.str());
    next_ += static_cast<std::size_t>(batch.count);
  }
  void stage(const std::string& what) override {
    if (what != "sweep") progress_.stage(what);
  }
  void progress(std::size_t done, std::size_t total) override {
    if (done == 0) {
      progress_.start_steps("sweep", total);
      shown_ = 0;
    }
    for (; shown_ < done; ++shown_) progress_.step();
  }
  std::size_t next_row() const { return next_; }
  void finish() { progress_.finish(); }

 private:
  split::PartFile& file_;
  std::size_t next_;
  Progress progress_ = Progress::on_stderr();
  std::size_t shown_ = 0;
};

int part(std::size_t parts, std::size_t k) {
  const Case c = read_case();
  const split::PartRecord record = record_of(c, parts, k, build_checksum());
  const std::string name = split::part_name(parts, k);
  std::string bytes, rows;
  if (split::read_whole_file(name, bytes) &&
      split::check_part(bytes, record, row_times(), rows).empty()) {
    std::cout << name << " is complete already: nothing to do" << std::endl;
    return 0;
  }
  split::PartFile file(name);
  file.write(split::format_record(record));
  fast::RunRequest request;
  request.L = c.config.L;
  request.blocks = {c.config.n};
  request.before = c.config.p1;
  request.after = c.config.p2;
  request.quantities = fast::pe_quantity;
  request.first_row = record.rows.first;
  request.last_row = record.rows.last;
  PartWriter writer(file, record.rows.first);
  fast::run(request, writer);
  writer.finish();
  if (writer.next_row() != record.rows.last)
    throw std::runtime_error("the run delivered " +
                             std::to_string(writer.next_row() - record.rows.first) +
                             " rows of the part's " + std::to_string(record.rows.size()));
  file.commit();
  check_console();
  return 0;
}

int merge(std::size_t parts) {
  const Case c = read_case();
  const std::uint64_t build = build_checksum();
  const std::vector<std::string> times = row_times();
  std::string table;
  for (std::size_t k = 1; k <= parts; ++k) {
    const std::string name = split::part_name(parts, k);
    std::string bytes, rows;
    if (!split::read_whole_file(name, bytes)) {
      std::string dummy;
      if (split::read_whole_file(name + split::partial_suffix, dummy))
        throw std::runtime_error("part " + std::to_string(k) + " of " + std::to_string(parts) +
                                 " is incomplete (only " + name + split::partial_suffix +
                                 "): run quench-split part " + std::to_string(parts) + " " +
                                 std::to_string(k) + " again");
      throw std::runtime_error("part " + std::to_string(k) + " of " + std::to_string(parts) +
                               " is missing (no " + name + ")");
    }
    const std::string why = split::check_part(bytes, record_of(c, parts, k, build), times, rows);
    if (!why.empty()) throw std::runtime_error(name + " does not belong to this run: " + why);
    table += rows;
  }
  const table_lock::guard claim;
  table_stream out;
  out.open();
  out << table;
  out.commit();
  std::cout << output_table << ": " << times.size() << " rows from " << parts << " parts"
            << std::endl;
  check_console();
  return 0;
}

int dispatch(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "part" && argc == 4) {
    const std::size_t parts = count_argument(argv[2], split::max_parts, "K");
    return part(parts, count_argument(argv[3], parts, "k"));
  }
  if (verb == "merge" && argc == 3) return merge(count_argument(argv[2], split::max_parts, "K"));
  throw usage_error(usage);
}

}  // namespace

int main(int argc, char** argv) {
  fast::start_threads();
  // A failed write is an error of the run, reported as such, not a silent death by a signal.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  try {
    return dispatch(argc, argv);
  } catch (const usage_error& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return exit_usage;
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: not enough memory for this chain (std::bad_alloc)" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << printable_message(e.what()) << std::endl;
  }
  return exit_failure;
}
