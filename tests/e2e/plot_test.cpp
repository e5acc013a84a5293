// The plotting script, run as a user runs it, on tables written here and on a real run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaries.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::params_cfg;
using testing_support::reference_binary;
using testing_support::run_in;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::split_lines;

const std::string plot_script = std::string(QUENCH_SOURCE_DIR) + "/scripts/plot";

// A table in the format quench writes: `rows` lines of time and a value in [0, 0.5], some of
// them small enough for scientific notation.
std::string table_text(int rows = 10000, double frequency = 1.0) {
  std::ostringstream s;
  double T = 0.0;
  for (int k = 0; k < rows; ++k, T += 0.01) {
    const double value = k % 500 == 7 ? 5e-05 : 0.5 * std::pow(std::cos(frequency * T), 2);
    s << T << " " << value << "\n";
  }
  return s.str();
}

void write_file(const fs::path& file, const std::string& content) {
  std::ofstream f(file, std::ios::binary);
  f << content;
}

// The table with its line `number` (from 1) replaced.
std::string table_with_line(int number, const std::string& line) {
  std::vector<std::string> lines = split_lines(table_text());
  lines.at(number - 1) = line;
  std::string table;
  for (const std::string& l : lines) table += l + "\n";
  return table;
}

// A run directory under `root`, as quench leaves it.
fs::path write_run(const fs::path& root, const std::string& name, const std::string& table,
                   const std::string& cfg = params_cfg(8, 3, 1.0, 0.5, 0.0, 1.0, 0.5, 1.0)) {
  const fs::path dir = root / name;
  fs::create_directories(dir);
  write_file(dir / "pe_vs_T.dat", table);
  write_file(dir / "params.cfg", cfg);
  return dir;
}

// The PNG signature, an IHDR chunk with a plot-sized image, and a file size that a plot of
// curves with axes and text has (neither a stub nor runaway).
void expect_plot_png(const fs::path& file) {
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string png = ScratchDir::read_file(file);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto big_endian = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_GE(big_endian(16), 640u) << "width";
  EXPECT_GE(big_endian(20), 400u) << "height";
  EXPECT_LE(big_endian(16), 4000u) << "width";
  EXPECT_LE(big_endian(20), 4000u) << "height";
  EXPECT_GT(png.size(), 10000u);
  EXPECT_LT(png.size(), 5000000u);
}

// Files directly in `dir` whose names are not in `expected`: temporaries left behind, or
// files created by text that reached a shell.
std::vector<std::string> unexpected_files(const fs::path& dir,
                                          const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

TEST(Plot, OneRunDirectoryGivesAPngBesideItsTable) {
  ScratchDir scratch;
  write_run(scratch.path(), "run", table_text());
  const RunResult r = run_in(scratch.path(), plot_script, {"run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  expect_plot_png(scratch / "run/pe_vs_T.png");
  EXPECT_EQ(unexpected_files(scratch / "run", {"pe_vs_T.dat", "params.cfg", "pe_vs_T.png"}),
            std::vector<std::string>{});
}

TEST(Plot, TheTableOfARealRunIsAccepted) {
  ScratchDir scratch;
  scratch.write("params.cfg", params_cfg(4, 2, 1.0, 1.0, 0.0, 0.5, -0.7, 0.6));
  const RunResult run = run_in(scratch.path(), reference_binary);
  ASSERT_EQ(run.status, 0) << run.err;
  const RunResult r = run_in(scratch.path(), plot_script, {"."});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_plot_png(scratch / "pe_vs_T.png");
}

// Several tables in one plot, given as directories and as a table file, with both spellings of
// params.cfg, from and to paths full of characters that mean something to a shell or to
// gnuplot. None of that text may run anything.
TEST(Plot, SeveralTablesFromAwkwardPathsGoToTheNamedOutput) {
  ScratchDir scratch;
  const std::string dotted =
      "# full keys, no section\nSim.L = 8 # chain\nSim.n = 2\nSim.Jxy0 = 1\nSim.Jz0 = 0.5\n"
      "Sim.hx0 = 0\nSim.Jxy1 = 1\nSim.Jz1 = 0.5\nSim.hx1 = 1e-1\n";
  write_run(scratch.path(), "q' . system('touch pwned') . ' \"dq\" $(touch pwned) `touch pwned`", table_text());
  write_run(scratch.path(), "<touch pwned; @x \\ é", table_text(10000, 2.0), dotted);
  write_run(scratch.path(), "plain", table_text(10000, 3.0));
  fs::create_directories(scratch / "out dir 'q' \"dq\"");

  const RunResult r = run_in(scratch.path(), plot_script,
                             {"-o", "out dir 'q' \"dq\"/three curves.png",
                              "q' . system('touch pwned') . ' \"dq\" $(touch pwned) `touch pwned`",
                              "<touch pwned; @x \\ é/", "plain/pe_vs_T.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_plot_png(scratch / "out dir 'q' \"dq\"/three curves.png");
  EXPECT_EQ(unexpected_files(scratch / "out dir 'q' \"dq\"", {"three curves.png"}),
            std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(scratch / "pwned"));
  EXPECT_FALSE(fs::exists(scratch / "plain/pe_vs_T.png")) << "-o was given";
}

// Every failure is one line on standard error naming what is wrong, a non-zero status, and no
// image: an existing one is left as it was.
TEST(Plot, FailsWithOneClearLineAndLeavesNoImage) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;  // makes the directory "run" or breaks it
    std::vector<std::string> args;
    const char* message;  // a part of the one line on standard error
  };
  auto good = [](const fs::path& root) { write_run(root, "run", table_text()); };
  auto with_table = [](std::string table) {
    return [table](const fs::path& root) { write_run(root, "run", table); };
  };
  auto with_cfg = [](std::string cfg) {
    return [cfg](const fs::path& root) { write_run(root, "run", table_text(), cfg); };
  };
  std::string missing_key = params_cfg(8, 3, 1.0, 0.5, 0.0, 1.0, 0.5, 1.0);
  missing_key.erase(missing_key.find("hx1"));
  std::string bad_value = missing_key + "hx1 = strong\n";

  const std::vector<Case> cases = {
      {"no table given", good, {}, "usage"},
      {"unknown option", good, {"-x", "run"}, "-x"},
      {"-o without a name", good, {"run", "-o"}, "-o"},
      {"no such directory", good, {"nowhere"}, "nowhere"},
      {"directory without a table", [](const fs::path& root) { fs::create_directories(root / "run"); },
       {"run"}, "run/pe_vs_T.dat"},
      {"empty table", with_table(""), {"run"}, "run/pe_vs_T.dat"},
      {"a row short", with_table(table_text(9999)), {"run"}, "9999"},
      {"a row too many", with_table(table_text(10001)), {"run"}, "10001"},
      {"three fields on a line", with_table(table_with_line(5, "0.04 0.1 0.2")), {"run"}, "line 5"},
      {"nan on a line", with_table(table_with_line(5, "0.04 nan")), {"run"}, "line 5"},
      {"no params.cfg", [](const fs::path& root) {
         write_run(root, "run", table_text());
         fs::remove(root / "run/params.cfg");
       }, {"run"}, "run/params.cfg"},
      {"a key missing", with_cfg(missing_key), {"run"}, "Sim.hx1"},
      {"a value that is no number", with_cfg(bad_value), {"run"}, "Sim.hx1"},
      {"the second of two tables broken", [](const fs::path& root) {
         write_run(root, "run", table_text());
         write_run(root, "other", table_text(10));
       }, {"run", "other"}, "other/pe_vs_T.dat"},
      {"output directory missing", good, {"-o", "nowhere/x.png", "run"}, "nowhere/x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    c.setup(scratch.path());
    const bool had_run = fs::exists(scratch / "run");
    if (had_run) scratch.write("run/pe_vs_T.png", "an older plot");
    const RunResult r = run_in(scratch.path(), plot_script, c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.term_signal, 0);
    const std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("plot: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(r.out, "");
    if (had_run) {
      EXPECT_EQ(scratch.read("run/pe_vs_T.png"), "an older plot");
      EXPECT_EQ(unexpected_files(scratch / "run", {"pe_vs_T.dat", "params.cfg", "pe_vs_T.png"}),
                std::vector<std::string>{});
    }
  }
}

}  // namespace
