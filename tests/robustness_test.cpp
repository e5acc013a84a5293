// Faults around a run that reads a good params.cfg: an output table that cannot be written, lost
// console output, and a run stopped by a signal in the middle of the sweep. None may end with
// status 0, and a stopped run leaves only complete lines.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using testing_support::params_cfg;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::split_lines;
namespace fs = std::filesystem;

const std::vector<std::string> binaries = {QUENCH_BINARY, QUENCH_REFERENCE_BINARY};

// A generic quench, so that the table changes from line to line.
std::string quench_cfg(int L) { return params_cfg(L, L / 2, 1.0, 0.5, 0.3, 0.8, -0.7, 0.6); }

struct Identity {
  uid_t uid;
  gid_t gid;
};

// Root ignores permission bits, so checks of them run the binary as the user nobody.
bool ordinary_user(Identity& who) {
  if (geteuid() != 0) {
    who = {geteuid(), getegid()};
    return true;
  }
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return false;
  who = {nobody->pw_uid, nobody->pw_gid};
  return true;
}

// A started binary: working directory dir, standard output to out, standard error captured.
class Child {
 public:
  Child(const fs::path& dir, const std::string& binary, const fs::path& out = {},
        const Identity* as = nullptr)
      : out_(out.empty() ? capture_ / "stdout" : out) {
    const fs::path err = capture_ / "stderr";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(125);
      if (!freopen("/dev/null", "r", stdin) || !freopen(out_.c_str(), "w", stdout) ||
          !freopen(err.c_str(), "w", stderr))
        _exit(125);
      if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
        _exit(126);
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool exited() {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
    record(wstatus);
    return true;
  }
  void signal(int sig) const { kill(pid_, sig); }
  RunResult wait() {
    if (!waited_) {
      int wstatus = 0;
      if (waitpid(pid_, &wstatus, 0) != pid_) throw std::runtime_error("waitpid failed");
      record(wstatus);
    }
    if (fs::is_regular_file(out_)) result_.out = ScratchDir::read_file(out_);
    result_.err = ScratchDir::read_file(capture_ / "stderr");
    return result_;
  }

 private:
  void record(int wstatus) {
    waited_ = true;
    if (WIFEXITED(wstatus)) result_.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result_.term_signal = WTERMSIG(wstatus);
  }

  ScratchDir capture_;
  fs::path out_;
  pid_t pid_ = -1;
  bool waited_ = false;
  RunResult result_;
};

void expect_error_line_naming(const RunResult& r, const std::string& part) {
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

// Every line of the table is whole: "time value\n", the times 0, 0.01, ... in order, the values
// error probabilities.
void expect_complete_lines(const std::string& table) { testing_support::expect_whole_rows(table); }

// ---------------------------------------------------------------------------------------------

TEST(OutputFault, TableIsADirectory) {
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    fs::create_directory(dir / "pe_vs_T.dat");
    dir.write("pe_vs_T.dat/kept", "x");
    expect_error_line_naming(Child(dir.path(), binary).wait(), "pe_vs_T.dat");
    EXPECT_EQ(dir.read("pe_vs_T.dat/kept"), "x");
  }
}

TEST(OutputFault, FullDisk) {
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    fs::create_symlink("/dev/full", dir / "pe_vs_T.dat");
    expect_error_line_naming(Child(dir.path(), binary).wait(), "pe_vs_T.dat");
  }
}

// A directory nobody may write to, and an earlier table nobody may overwrite.
TEST(OutputFault, NoPermissionToWrite) {
  Identity who{};
  if (!ordinary_user(who)) GTEST_SKIP() << "no unprivileged user to run as";
  for (const bool read_only_dir : {true, false}) {
    for (const std::string& binary : binaries) {
      SCOPED_TRACE(binary + (read_only_dir ? ": read-only directory" : ": read-only table"));
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(2));
      if (!read_only_dir) {
        dir.write("pe_vs_T.dat", "earlier\n");
        fs::permissions(dir / "pe_vs_T.dat", fs::perms::owner_read | fs::perms::group_read |
                                                 fs::perms::others_read);
      }
      fs::permissions(dir.path(), read_only_dir ? fs::perms::owner_read | fs::perms::owner_exec |
                                                      fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec
                                                : fs::perms::all);
      const RunResult r = Child(dir.path(), binary, {}, geteuid() == 0 ? &who : nullptr).wait();
      if (r.status == 126) GTEST_SKIP() << "cannot drop privileges here";
      expect_error_line_naming(r, "pe_vs_T.dat");
      if (read_only_dir) EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat"));
      else EXPECT_EQ(dir.read("pe_vs_T.dat"), "earlier\n");
    }
  }
}

// The spectra and the energy are part of the result.
TEST(OutputFault, ConsoleOutputLost) {
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    const RunResult r = Child(dir.path(), binary, "/dev/full").wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: cannot write to standard output\n");
  }
}

// ---------------------------------------------------------------------------------------------

class Interrupted : public ::testing::TestWithParam<int> {};

// The signal is sent once the sweep has written a few hundred lines; a chain whose sweep ends
// before that is too short, and the next length is tried.
TEST_P(Interrupted, LeavesOnlyCompleteLinesAndFails) {
  const int sig = GetParam();
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    bool stopped_in_the_sweep = false;
    for (const int L : {8, 10, 12}) {
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(L));
      Child child(dir.path(), binary);
      std::error_code ec;
      bool finished = false;
      while (!(finished = child.exited())) {
        const auto size = fs::file_size(dir / "pe_vs_T.dat", ec);
        if (!ec && size >= 3000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (finished) continue;
      child.signal(sig);
      const RunResult r = child.wait();
      const std::string table = dir.read("pe_vs_T.dat");
      if (std::count(table.begin(), table.end(), '\n') == 10000) continue;
      stopped_in_the_sweep = true;
      SCOPED_TRACE("L = " + std::to_string(L));
      EXPECT_FALSE(r.status == 0 && r.term_signal == 0);
      EXPECT_GT(table.size(), 0u);
      expect_complete_lines(table);
      break;
    }
    EXPECT_TRUE(stopped_in_the_sweep) << "every run finished before it could be stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
