// quench-split: one run of quench split by time. In a case directory holding params.cfg,
//   quench-split part K k   computes rows of part k of K into pe_vs_T.part-k-of-K,
//   quench-split merge K    joins the K parts into pe_vs_T.dat, the table one run would write.
// Each part evolves the state from T = 0 as the whole run does and computes only its own rows,
// so its rows are the same bits; see docs/wide-build.md, "Runs split by time".

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.hpp"
#include "fast/threads.hpp"
#include "perform.hpp"
#include "run_output.hpp"
#include "split/part_file.hpp"
#include "split/part_table.hpp"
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
  split::PartTable table(file, {record.rows.first, record.rows.last});
  split::current_part() = &table;
  run_config config = c.config;
  perform<2, 1, split_route>::eval(config.p1, config.p2, config.L, config.n);
  if (table.lines_written() != record.rows.size())
    throw std::runtime_error("the run wrote " + std::to_string(table.lines_written()) +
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
