// The wide build's OpenMP settings, through the real binaries. A count or stack size it cannot
// run with is refused with one line and status 3 before any output; an empty one is as if
// unset, without a warning; the count and the waiting policy it chooses when none is given; the
// same bytes whatever the count. The default build reads no environment variable: these tests
// are compiled for the wide build only.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/binaries.hpp"
#include "support/process.hpp"

#ifdef QUENCH_OPENMP

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string earlier_table = "0 0.5\n0.01 0.49";

struct Outcome {
  RunResult result;
  std::string table;
};

// Both binaries share the settings; the fast one is enough to show how they are read.
Outcome run_with(const std::vector<std::pair<std::string, std::string>>& settings,
             const std::function<void()>& also = nullptr) {
  ScratchDir dir;
  dir.write("params.cfg", params_cfg(8, 3, 1.0, 0.5, 0.3, 0.8, -0.7, 0.6));
  dir.write("pe_vs_T.dat", earlier_table);
  Child child(dir.path(), quench_binary, {}, {}, nullptr, [&] {
    for (const char* name : {"OMP_NUM_THREADS", "OMP_STACKSIZE", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT"})
      unsetenv(name);
    for (const auto& s : settings) setenv(s.first.c_str(), s.second.c_str(), 1);
    if (also) also();
  });
  Outcome r{child.wait(), ""};
  r.table = dir.read("pe_vs_T.dat");
  return r;
}

struct Refused {
  const char* name;
  const char* variable;
  const char* value;
  const char* reason;
};

TEST(OpenMPSettings, UnusableValuesAreRefusedBeforeAnyOutput) {
  const std::string count = "is not a thread count (a whole number from 1 to 256, or a list of them)";
  const std::string stack = "is not a stack size (a whole number with an optional unit B, K, M or G)";
  const Refused cases[] = {
      {"huge", "OMP_NUM_THREADS", "100000", "asks for more than 256 threads"},
      {"thousands", "OMP_NUM_THREADS", "5000", "asks for more than 256 threads"},
      {"beyond 64 bits", "OMP_NUM_THREADS", "99999999999999999999999", "asks for more than 256 threads"},
      {"zero", "OMP_NUM_THREADS", "0", count.c_str()},
      {"negative", "OMP_NUM_THREADS", "-1", count.c_str()},
      {"word", "OMP_NUM_THREADS", "abc", count.c_str()},
      {"bad list entry", "OMP_NUM_THREADS", "4,x", count.c_str()},
      {"small stack", "OMP_STACKSIZE", "64K", "is below the 1024 KiB of stack each of the engine's threads needs"},
      {"stack in bytes", "OMP_STACKSIZE", "65536B", "is below the 1024 KiB of stack each of the engine's threads needs"},
      {"huge stack", "OMP_STACKSIZE", "2G", "is more than the 1024 MiB a thread's stack may take"},
      {"stack word", "OMP_STACKSIZE", "big", stack.c_str()},
      {"stack unit unknown", "OMP_STACKSIZE", "4T", stack.c_str()},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_with({{c.variable, c.value}});
    EXPECT_EQ(r.result.status, 3);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, std::string("Error: ") + c.variable + "=" + c.value + " " + c.reason + "\n");
    EXPECT_EQ(r.table, earlier_table);
  }
}

// Empty values stand for no value, as blanks around a count and a list do; none draws a word
// from the libraries, and every count gives the table of one thread.
TEST(OpenMPSettings, AcceptedValuesGiveTheSameBytesWithoutAWord) {
  const Outcome one = run_with({{"OMP_NUM_THREADS", "1"}});
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OMP_NUM_THREADS", ""},    {"OMP_NUM_THREADS", " 3 "},  {"OMP_NUM_THREADS", "2,1"},
      {"OMP_NUM_THREADS", "7"},   {"OMP_STACKSIZE", ""},       {"OMP_STACKSIZE", "4m"},
      {"OMP_STACKSIZE", "2048"},  {"OMP_WAIT_POLICY", ""},     {"OMP_WAIT_POLICY", "active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + "=" + c.second);
    const Outcome r = run_with({c, {"OMP_NUM_THREADS", c.first == "OMP_NUM_THREADS" ? c.second : "2"}});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.out, one.result.out);
    EXPECT_TRUE(r.table == one.table) << "the table differs from that of one thread";
  }
}

int affinity_count() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  return CPU_COUNT(&cores);
}

// What libgomp was given, as it reports it with OMP_DISPLAY_ENV=verbose: "NAME = 'value'"
// (the policy it shows is PASSIVE by default too; its spin count tells them apart).
std::string displayed(const RunResult& r, const std::string& name) {
  const std::string key = "  " + name + " = '";
  const std::size_t at = r.err.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return r.err.substr(start, r.err.find('\'', start) - start);
}

// Without a policy the threads wait passively; a policy of the user's, or a spin count, is
// kept. Without a count the run takes the CPUs of its mask, even when the machine has more.
TEST(OpenMPSettings, ChosenPolicyAndCountUnlessTheUserSetThem) {
  const auto two_cpus = [] {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    cpu_set_t first_two;
    CPU_ZERO(&first_two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &cores)) {
        CPU_SET(cpu, &first_two);
        ++taken;
      }
    sched_setaffinity(0, sizeof first_two, &first_two);
  };
  const Outcome chosen = run_with({{"OMP_DISPLAY_ENV", "verbose"}}, two_cpus);
  ASSERT_EQ(chosen.result.status, 0) << chosen.result.err;
  EXPECT_EQ(displayed(chosen.result, "GOMP_SPINCOUNT"), "0") << chosen.result.err;  // passive
  const int cpus = std::min(2, affinity_count());
  EXPECT_EQ(displayed(chosen.result, "OMP_NUM_THREADS"), std::to_string(cpus));

  const Outcome theirs = run_with(
      {{"OMP_DISPLAY_ENV", "verbose"}, {"OMP_WAIT_POLICY", "active"}, {"OMP_NUM_THREADS", "5"}},
      two_cpus);
  ASSERT_EQ(theirs.result.status, 0) << theirs.result.err;
  EXPECT_EQ(displayed(theirs.result, "OMP_WAIT_POLICY"), "ACTIVE");
  EXPECT_EQ(displayed(theirs.result, "OMP_NUM_THREADS"), "5");

  const Outcome spin = run_with({{"OMP_DISPLAY_ENV", "verbose"}, {"GOMP_SPINCOUNT", "1000"}});
  ASSERT_EQ(spin.result.status, 0) << spin.result.err;
  EXPECT_EQ(displayed(spin.result, "GOMP_SPINCOUNT"), "1000");
}

// A cgroup of its own with a CPU quota of 1.5 CPUs, removed again; root only, and only where
// the cpu controller can be written (version 2's cpu.max, or version 1's cfs quota).
class QuotaGroup {
 public:
  QuotaGroup() {
    const std::string name = "/quench-test-" + std::to_string(getpid());
    if (geteuid() != 0) return;
    if (ScratchDir::read_file("/sys/fs/cgroup/cgroup.controllers").find("cpu") != std::string::npos) {
      path_ = "/sys/fs/cgroup" + name;
      ok_ = make() && put("cpu.max", "150000 100000");
    } else if (fs::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
      path_ = "/sys/fs/cgroup/cpu" + name;
      ok_ = make() && put("cpu.cfs_period_us", "100000") && put("cpu.cfs_quota_us", "150000");
    }
  }
  ~QuotaGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  QuotaGroup(const QuotaGroup&) = delete;
  QuotaGroup& operator=(const QuotaGroup&) = delete;
  bool ok() const { return ok_; }
  // In the child: moves it into the group.
  void enter() const { put("cgroup.procs", "0"); }

 private:
  bool make() const { return mkdir(path_.c_str(), 0755) == 0; }
  bool put(const std::string& file, const std::string& value) const {
    std::ofstream f(path_ + "/" + file);
    f << value << std::flush;
    return static_cast<bool>(f);
  }
  std::string path_;
  bool ok_ = false;
};

// Without a count, a quota of 1.5 CPUs gives two threads, whatever the mask holds.
TEST(OpenMPSettings, CountWithinTheCgroupQuota) {
  const QuotaGroup group;
  if (!group.ok()) GTEST_SKIP() << "cannot make a cgroup with a CPU quota here";
  const Outcome r = run_with({{"OMP_DISPLAY_ENV", "true"}}, [&] { group.enter(); });
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(displayed(r.result, "OMP_NUM_THREADS"), std::to_string(std::min(2, affinity_count())));
}

// The address space that ulimit -v leaves is too small for the buffers of the threads asked
// for: the message names the limit and the threads, before any output.
TEST(OpenMPSettings, AddressSpaceMessageNamesTheLimit) {
  const Outcome r = run_with({{"OMP_NUM_THREADS", "2"}}, [] {
    const rlimit limit{300000ull << 10, 300000ull << 10};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.result.status, 3);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err,
            "Error: not enough memory: the linear-algebra library needs 390 MiB of address space "
            "for its buffers on 2 threads, more than the 292 MiB ulimit -v allows (run fewer "
            "threads with OMP_NUM_THREADS)\n");
  EXPECT_EQ(r.table, earlier_table);
}

}  // namespace

#endif
