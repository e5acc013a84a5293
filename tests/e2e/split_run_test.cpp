// Runs split by time (quench-split, scripts/split-run) against one quench run of the same
// case: the merged table the same bytes, every part's console lines those of quench; a killed
// part re-run alone; the merge refusing parts that are missing, incomplete or not the run's.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/binaries.hpp"
#include "support/process.hpp"

#ifndef QUENCH_SPLIT_BINARY
#error "the split tests are built with the path of quench-split"
#endif

namespace {

using testing_support::Child;
using testing_support::params_cfg;
using testing_support::RunResult;
using testing_support::run_in;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

const std::string split_binary = QUENCH_SPLIT_BINARY;
const std::string split_run_script = std::string(QUENCH_SOURCE_DIR) + "/scripts/split-run";

std::string part_name(int parts, int k) {
  return "pe_vs_T.part-" + std::to_string(k) + "-of-" + std::to_string(parts);
}

struct Whole {
  std::string console, table;
};

// One quench run of the case, in a directory of its own.
Whole whole_run(const std::string& cfg) {
  ScratchDir dir;
  dir.write("params.cfg", cfg);
  const RunResult r = run_in(dir.path(), testing_support::quench_binary);
  EXPECT_EQ(r.status, 0) << r.err;
  return {r.out, dir.read("pe_vs_T.dat")};
}

RunResult part(const ScratchDir& dir, int parts, int k) {
  return run_in(dir.path(), split_binary, {"part", std::to_string(parts), std::to_string(k)});
}

RunResult merge(const ScratchDir& dir, int parts) {
  return run_in(dir.path(), split_binary, {"merge", std::to_string(parts)});
}

// All parts, the last first (the merge must not depend on the order they were made in), then
// the merge.
void split_run(const ScratchDir& dir, int parts, const Whole& whole) {
  for (int i = 0; i < parts; ++i) {
    const int k = parts - i;
    const RunResult r = part(dir, parts, k);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, whole.console) << "part " << k;
    EXPECT_EQ(r.err, "");
  }
  const RunResult m = merge(dir, parts);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "pe_vs_T.dat: 10000 rows from " + std::to_string(parts) + " parts\n");
}

struct Case {
  const char* name;
  int L, n;
  double a, b, c, d, e, f;
};

// A generic start on an off-centre block, a Néel start on a centred one; at 14 sites besides a
// start of m = 0 without a field (the state held to its m = 0 part), where the wide build has one.
std::vector<Case> cases() {
  std::vector<Case> c = {{"Generic8", 8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6},
                         {"Neel8", 8, 4, 0, 1, 0, 1, 0, 0.3}};
#if QUENCH_MAX_L >= 14
  c.push_back({"Generic14", 14, 7, 1, 0.5, 0.3, 0.8, -0.7, 0.6});
  c.push_back({"FieldFree14", 14, 9, 1, 0.5, 0, 0.8, 1.3, 0});
#endif
  return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SplitRun : public ::testing::TestWithParam<Case> {};

// K = 1, 2, 3 and 7 (7 and 3 do not divide 10000, and no cut but K = 2's falls on a block of
// 64 times): the merged table is the one run's, byte for byte.
TEST_P(SplitRun, MergesIntoTheTableOfOneRun) {
  const Case c = GetParam();
  const std::string cfg = params_cfg(c.L, c.n, c.a, c.b, c.c, c.d, c.e, c.f);
  const Whole whole = whole_run(cfg);
  for (const int parts : {1, 2, 3, 7}) {
    SCOPED_TRACE("K = " + std::to_string(parts));
    ScratchDir dir;
    dir.write("params.cfg", cfg);
    split_run(dir, parts, whole);
    EXPECT_TRUE(dir.read("pe_vs_T.dat") == whole.table) << "the merged table differs";
    EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The local driver: the parts under GNU parallel, the merge, the same table.
TEST(SplitRunScript, RunsThePartsAndMerges) {
  const std::string cfg = params_cfg(8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6);
  const Whole whole = whole_run(cfg);
  ScratchDir dir;
  dir.write("params.cfg", cfg);
  const RunResult r = run_in(dir.path(), split_run_script,
                             {"5", "-j", "2", "--quench-split", split_binary, "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.read("pe_vs_T.dat") == whole.table);
  EXPECT_EQ(dir.read(part_name(5, 3) + ".log"), whole.console);
  // A re-run computes nothing and merges again.
  const RunResult again = run_in(dir.path(), split_run_script,
                                 {"5", "-j", "2", "--quench-split", split_binary, "."});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(dir.read(part_name(5, 3) + ".log"),
            whole.console + part_name(5, 3) + " is complete already: nothing to do\n");
  EXPECT_TRUE(dir.read("pe_vs_T.dat") == whole.table);
}

// A part killed in its sweep leaves only its partial file; the merge refuses the run until that
// part alone is run again, and then gives the one run's table. The cheapest chain first, a
// longer one where a part ends before it can be killed.
TEST(KilledPart, IsRunAgainAlone) {
  bool killed = false;
  for (const int L : {8, 10, 12}) {
    const std::string cfg = params_cfg(L, L / 2, 1, 0.5, 0.3, 0.8, -0.7, 0.6);
    ScratchDir dir;
    dir.write("params.cfg", cfg);
    ASSERT_EQ(part(dir, 3, 1).status, 0);
    ASSERT_EQ(part(dir, 3, 3).status, 0);
    const std::string part1 = dir.read(part_name(3, 1));
    Child child(dir.path(), split_binary, {"part", "3", "2"});
    const fs::path partial = dir / (part_name(3, 2) + ".partial");
    bool reached = false;
    while (!child.exited() && !reached) {
      std::error_code ec;
      reached = fs::file_size(partial, ec) > 2000 && !ec;
    }
    if (!reached) continue;  // it finished first
    child.signal(SIGKILL);
    if (child.wait().term_signal != SIGKILL) continue;
    killed = true;
    SCOPED_TRACE("L = " + std::to_string(L));
    EXPECT_FALSE(fs::exists(dir / part_name(3, 2)));
    const RunResult refused = merge(dir, 3);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Error: part 2 of 3 is incomplete (only " + part_name(3, 2) +
                               ".partial): run quench-split part 3 2 again\n");
    EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat"));

    ASSERT_EQ(part(dir, 3, 2).status, 0);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(dir.read(part_name(3, 1)), part1) << "a complete part was touched";
    ASSERT_EQ(merge(dir, 3).status, 0);
    EXPECT_TRUE(dir.read("pe_vs_T.dat") == whole_run(cfg).table);
    break;
  }
  EXPECT_TRUE(killed) << "every part finished before it could be killed";
}

// A complete part is left as it is by a re-run of the same part; a part made from another
// params.cfg is computed again.
TEST(CompletePart, IsNotComputedAgainUnlessItIsForeign) {
  ScratchDir dir;
  dir.write("params.cfg", params_cfg(8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6));
  ASSERT_EQ(part(dir, 2, 1).status, 0);
  const fs::file_time_type made = fs::last_write_time(dir / part_name(2, 1));
  const RunResult again = part(dir, 2, 1);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, part_name(2, 1) + " is complete already: nothing to do\n");
  EXPECT_EQ(fs::last_write_time(dir / part_name(2, 1)), made);

  const std::string other = params_cfg(8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.7);
  dir.write("params.cfg", other);
  const RunResult redone = part(dir, 2, 1);
  EXPECT_EQ(redone.status, 0);
  EXPECT_EQ(redone.out, whole_run(other).console);
  ASSERT_EQ(part(dir, 2, 2).status, 0);
  ASSERT_EQ(merge(dir, 2).status, 0);
  EXPECT_TRUE(dir.read("pe_vs_T.dat") == whole_run(other).table);
}

// Every refusal of the merge: one error line, status 3, and pe_vs_T.dat as it was.
TEST(Merge, RefusesMissingIncompleteAndForeignParts) {
  const std::string cfg = params_cfg(8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6);
  ScratchDir made;
  made.write("params.cfg", cfg);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(part(made, 3, k).status, 0);
  ScratchDir other_k;
  other_k.write("params.cfg", cfg);
  ASSERT_EQ(part(other_k, 4, 2).status, 0);
  const std::string p2 = made.read(part_name(3, 2));
  const std::size_t record_end = p2.find('\n') + 1;

  struct Refusal {
    const char* what;
    std::function<void(const ScratchDir&)> damage;
    std::string error;
  };
  const std::string foreign = "Error: " + part_name(3, 2) + " does not belong to this run: ";
  const std::vector<Refusal> refusals = {
      {"missing", [](const ScratchDir& d) { fs::remove(d / part_name(3, 2)); },
       "Error: part 2 of 3 is missing (no " + part_name(3, 2) + ")"},
      {"incomplete",
       [&](const ScratchDir& d) {
         fs::rename(d / part_name(3, 2), d / (part_name(3, 2) + ".partial"));
       },
       "Error: part 2 of 3 is incomplete (only " + part_name(3, 2) +
           ".partial): run quench-split part 3 2 again"},
      {"another params.cfg",
       [&](const ScratchDir& d) { d.write("params.cfg", cfg + "\n"); },
       "Error: " + part_name(3, 1) + " does not belong to this run: it was made from another params.cfg"},
      {"another split's part",
       [&](const ScratchDir& d) { d.write(part_name(3, 2), other_k.read(part_name(4, 2))); },
       foreign + "it holds part 2 of 4, rows 2500 to 5000, not part 2 of 3, rows 3333 to 6666"},
      {"another build",
       [&](const ScratchDir& d) {
         std::string bytes = p2;
         const std::size_t build = bytes.find(" build ") + 7;
         bytes[build] = bytes[build] == '0' ? '1' : '0';
         d.write(part_name(3, 2), bytes);
       },
       foreign + "it was made by another build of quench-split"},
      {"no record",
       [&](const ScratchDir& d) { d.write(part_name(3, 2), p2.substr(record_end)); },
       foreign + "it has no record of what made it"},
      {"a row lost",
       [&](const ScratchDir& d) { d.write(part_name(3, 2), p2.substr(0, p2.rfind('\n', p2.size() - 2) + 1)); },
       foreign + "row 6665 is missing or not the row of time 66.65"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ScratchDir dir;
    dir.write("params.cfg", cfg);
    for (int k = 1; k <= 3; ++k) dir.write(part_name(3, k), made.read(part_name(3, k)));
    dir.write("pe_vs_T.dat", "0 0.5\n");
    refusal.damage(dir);
    const RunResult r = merge(dir, 3);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, refusal.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("pe_vs_T.dat"), "0 0.5\n");
    EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
  }
}

// A wrong command line: one error line and status 2, before anything is read or written.
TEST(CommandLine, IsRefusedWithOneLine) {
  ScratchDir dir;
  dir.write("params.cfg", params_cfg(8, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6));
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"part"}, {"part", "3"}, {"part", "3", "4"}, {"part", "3", "0"}, {"part", "0", "1"},
      {"part", "x", "1"}, {"part", "3", "-1"}, {"merge"}, {"merge", "10001"}, {"merge", "2", "1"},
      {"split", "2"}};
  for (const auto& args : wrong) {
    const RunResult r = run_in(dir.path(), split_binary, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A case quench would refuse is refused with its words.
  dir.write("params.cfg", params_cfg(40, 3, 1, 0.5, 0.3, 0.8, -0.7, 0.6));
  const RunResult r = part(dir, 2, 1);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Error: L out of bounds.\n");
}

#if QUENCH_MAX_L >= 16
// A chain that does not fit under the address-space limit is refused before its first line, by
// both programs, with the need and the limit named; nothing is left in the directory. 600 MiB
// holds the linear-algebra library's buffers for two threads (390 MiB) but not also the
// 16-site chain (taken at about 128 MiB, with 520 MiB set aside for the buffers).
TEST(MemoryCheck, RefusesAChainAboveTheLimitBeforeItStarts) {
  const std::string limited = "ulimit -v 614400 && OMP_NUM_THREADS=2 exec \"$0\" \"$@\"";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{testing_support::quench_binary},
        std::vector<std::string>{split_binary, "part", "2", "1"}}) {
    SCOPED_TRACE(command.front());
    ScratchDir dir;
    dir.write("params.cfg", params_cfg(16, 8, 1, 0.5, 0.3, 0.8, -0.7, 0.6));
    std::vector<std::string> args = {"-c", limited};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = run_in(dir.path(), "/bin/sh", args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: not enough memory: a chain of 16 sites with a block of 8 needs "
                          "about 0.1 GiB, but ulimit -v",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}
#endif

}  // namespace
