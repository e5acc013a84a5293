// Faults around a run that reads a good params.cfg: an output table that cannot be written, lost
// console output, a second run in the same directory, and a run stopped by a signal. None may
// end with status 0, and none may touch an earlier table: the rows go to pe_vs_T.dat.partial,
// which replaces the table only once it is complete.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/binaries.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using testing_support::both_binaries;
using testing_support::Child;
using testing_support::Identity;
using testing_support::params_cfg;
using testing_support::reference_binary;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::split_lines;
namespace fs = std::filesystem;

// A generic quench, so that the table changes from line to line.
std::string quench_cfg(int L) { return params_cfg(L, L / 2, 1.0, 0.5, 0.3, 0.8, -0.7, 0.6); }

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
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    fs::create_directory(dir / "pe_vs_T.dat");
    dir.write("pe_vs_T.dat/kept", "x");
    expect_error_line_naming(Child(dir.path(), binary).wait(), "pe_vs_T.dat");
    EXPECT_EQ(dir.read("pe_vs_T.dat/kept"), "x");
  }
}

// A device under the table's name is written in place: there is no table in it to keep.
TEST(OutputFault, FullDisk) {
  for (const std::string& binary : both_binaries) {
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
    for (const std::string& binary : both_binaries) {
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
      const RunResult r = Child(dir.path(), binary, {}, {}, geteuid() == 0 ? &who : nullptr).wait();
      if (r.status == 126) GTEST_SKIP() << "cannot drop privileges here";
      expect_error_line_naming(r, "pe_vs_T.dat");
      if (read_only_dir) EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat"));
      else EXPECT_EQ(dir.read("pe_vs_T.dat"), "earlier\n");
    }
  }
}

// A writable table in a directory nobody may write to cannot be replaced safely: the run fails
// after its spectra and the table stays as it was.
TEST(OutputFault, WritableTableInAReadOnlyDirectory) {
  Identity who{};
  if (!ordinary_user(who)) GTEST_SKIP() << "no unprivileged user to run as";
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    dir.write("pe_vs_T.dat", "earlier\n");
    fs::permissions(dir / "pe_vs_T.dat", fs::perms::all);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const RunResult r = Child(dir.path(), binary, {}, {}, geteuid() == 0 ? &who : nullptr).wait();
    if (r.status == 126) GTEST_SKIP() << "cannot drop privileges here";
    expect_error_line_naming(r, "cannot open pe_vs_T.dat for writing: Permission denied");
    EXPECT_NE(r.out.find("Energy of initial state"), std::string::npos) << "not after the spectra";
    EXPECT_EQ(dir.read("pe_vs_T.dat"), "earlier\n");
  }
}

// The spectra and the energy are part of the result.
TEST(OutputFault, ConsoleOutputLost) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    const RunResult r = Child(dir.path(), binary, {}, "/dev/full").wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: cannot write to standard output\n");
  }
}

// ---------------------------------------------------------------------------------------------

const std::string earlier_table = "0 0.5\n0.01 0.4999\n0.02 0.49";  // cut short, no last newline

// The earlier table is byte for byte as it was, and the run left no partial table behind.
void expect_earlier_table_kept(const ScratchDir& dir) {
  EXPECT_EQ(dir.read("pe_vs_T.dat"), earlier_table);
  EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial")) << "an error left the partial table";
}

// Where the file system or the process runs out of room for the table.
TEST(OutputFault, FileSizeLimit) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(4));
    dir.write("pe_vs_T.dat", earlier_table);
    const RunResult r = Child(dir.path(), binary, {}, {}, nullptr, [] {
      const rlimit limit{20000, 20000};
      setrlimit(RLIMIT_FSIZE, &limit);
    }).wait();
    expect_error_line_naming(r, "cannot write to pe_vs_T.dat");
    expect_earlier_table_kept(dir);
  }
}

// A mounted tmpfs of 64 KiB, unmounted again; root only, and only where mounting is allowed.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(OutputFault, FullFileSystem) {
  ScratchDir scratch;
  SmallFileSystem small(scratch / "small");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    fs::remove_all(scratch / "small/run");
    fs::create_directory(scratch / "small/run");
    const ScratchDir& dir = scratch;
    dir.write("small/run/params.cfg", quench_cfg(4));
    dir.write("small/run/pe_vs_T.dat", earlier_table);
    const RunResult r = Child(scratch / "small/run", binary).wait();
    expect_error_line_naming(r, "cannot write to pe_vs_T.dat");
    EXPECT_EQ(dir.read("small/run/pe_vs_T.dat"), earlier_table);
    EXPECT_FALSE(fs::exists(scratch / "small/run/pe_vs_T.dat.partial"));
  }
}

// The reader of standard output is gone before the run starts: the run stops before its sweep
// with the console's error, not by SIGPIPE.
TEST(OutputFault, ClosedPipeOnStandardOutput) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(8));
    dir.write("pe_vs_T.dat", earlier_table);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const int write_end = ends[1];
    Child child(dir.path(), binary, {}, {}, nullptr, [write_end] { dup2(write_end, STDOUT_FILENO); });
    close(write_end);
    const RunResult r = child.wait();
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error: cannot write to standard output\n");
    expect_earlier_table_kept(dir);
  }
}

// pe_vs_T.dat as a link to a file elsewhere: the link is replaced by the table, the file it
// named stays as it was.
TEST(OutputTable, LinkIsReplacedNotFollowed) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(2));
    dir.write("elsewhere.dat", earlier_table);
    fs::create_symlink("elsewhere.dat", dir / "pe_vs_T.dat");
    const RunResult r = Child(dir.path(), binary).wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(dir / "pe_vs_T.dat"));
    EXPECT_EQ(testing_support::expect_whole_rows(dir.read("pe_vs_T.dat")).size(), 10000u);
    EXPECT_EQ(dir.read("elsewhere.dat"), earlier_table);
  }
}

// The table gets the permissions a plain new file gets under the user's umask.
TEST(OutputTable, PermissionsFollowTheUmask) {
  for (const mode_t mask : {022, 027, 077}) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + ", umask " + std::to_string(mask));
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(2));
      const RunResult r = Child(dir.path(), binary, {}, {}, nullptr, [mask] { umask(mask); }).wait();
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat st {};
      ASSERT_EQ(stat((dir / "pe_vs_T.dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
  }
}

// Below its margin a stack limit is refused with a message instead of a silent SIGSEGV; at the
// margin a run completes.
TEST(StartUp, StackLimit) {
  const struct {
    rlim_t kib;
    bool refused;
  } cases[] = {{32, true}, {63, true}, {64, false}};
  for (const auto& c : cases) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + ", " + std::to_string(c.kib) + " KiB");
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(4));
      dir.write("pe_vs_T.dat", earlier_table);
      const rlim_t bytes = c.kib * 1024;
      const RunResult r = Child(dir.path(), binary, {}, {}, nullptr, [bytes] {
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_STACK, &limit);
      }).wait();
      if (c.refused) {
        expect_error_line_naming(r, "the stack limit is " + std::to_string(c.kib) + " KiB");
        EXPECT_EQ(r.out, "");
        expect_earlier_table_kept(dir);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testing_support::expect_whole_rows(dir.read("pe_vs_T.dat")).size(), 10000u);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Waits until the partial table holds at least `bytes` (0: until it exists); false when the run
// ended first.
bool partial_reaches(Child& child, const ScratchDir& dir, std::uintmax_t bytes) {
  const fs::path partial = dir / "pe_vs_T.dat.partial";
  while (!child.exited()) {
    std::error_code ec;
    const auto size = fs::file_size(partial, ec);
    if (!ec && size >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

// The cheapest chain first; a longer one where the sweep of a shorter one ends before the run can
// be stopped at the point wanted.
std::vector<int> chain_lengths(const std::string& binary) {
  if (binary == reference_binary) return {8, 10};
  return {8, 10, 12};
}

// A gate on the binary's flock (support/flock_gate.c): "fail" or "stop", set in the child.
std::function<void()> flock_gate(const char* gate) {
  return [gate] {
    setenv("LD_PRELOAD", QUENCH_FLOCK_GATE_LIBRARY, 1);
    setenv("QUENCH_TEST_FLOCK", gate, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the sanitizers' build
  };
}

// A second run in the same directory, with other couplings, while the first is under way: it is
// refused at start-up, and the first run's table is that of a run alone.
TEST(SecondRun, RefusedWhileTheFirstRuns) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    const int L = 8;
    ScratchDir alone;
    alone.write("params.cfg", quench_cfg(L));
    ASSERT_EQ(Child(alone.path(), binary).wait().status, 0);

    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(L));
    dir.write("pe_vs_T.dat", earlier_table);
    // The first run stops itself as soon as it holds its lock.
    Child first(dir.path(), binary, {}, {}, nullptr, flock_gate("stop"));
    ASSERT_TRUE(first.wait_stopped()) << "the first run ended before it took its lock";
    dir.write("params.cfg", params_cfg(L, 1, 0.2, 1.5, 0.1, 1.0, 0.0, 0.9));
    const RunResult second = Child(dir.path(), binary).wait();
    expect_error_line_naming(second, "another run is writing pe_vs_T.dat");
    EXPECT_EQ(second.out, "");
    first.signal(SIGCONT);
    const RunResult r = first.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("pe_vs_T.dat") == alone.read("pe_vs_T.dat")) << "the table differs";
    EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
  }
}

// Whatever holds the partial name, when it is not a table this user's run left behind, is
// refused before any output, named in the message, and left as it was; so is the earlier table.
TEST(PartialName, NotARunsOwnFileIsRefusedAndKept) {
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said;
  };
  const std::vector<Kind> kinds = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "is a directory"},
      {"symlink", [](const fs::path& p) { fs::create_symlink("elsewhere", p); }, "is a symbolic link"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
      {"device", [](const fs::path& p) {
         if (mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod";
       }, "is a device"},
  };
  for (const Kind& kind : kinds) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + ", " + kind.name);
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(4));
      dir.write("pe_vs_T.dat", earlier_table);
      kind.make(dir / "pe_vs_T.dat.partial");
      if (::testing::Test::IsSkipped()) return;
      const fs::file_status before = fs::symlink_status(dir / "pe_vs_T.dat.partial");
      const RunResult r = Child(dir.path(), binary).wait();
      expect_error_line_naming(r, std::string("pe_vs_T.dat.partial ") + kind.said);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(dir.read("pe_vs_T.dat"), earlier_table);
      EXPECT_EQ(fs::symlink_status(dir / "pe_vs_T.dat.partial").type(), before.type());
    }
  }
}

// Another user's partial table in a shared directory: refused at start-up as a run under way
// while that user's run holds it, and as a file only its owner may remove once that run has
// ended; the file is left whole either way. Root only: it needs two users.
TEST(PartialName, AnotherUsersTableIsRefusedAndKept) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const Identity who{nobody->pw_uid, nobody->pw_gid};
  const std::string theirs = "0 0.5\n0.01 0.49\n";
  for (const bool running : {true, false}) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + (running ? ", their run under way" : ", their run ended"));
      ScratchDir dir;
      fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
      dir.write("params.cfg", quench_cfg(4));
      dir.write("pe_vs_T.dat.partial", theirs);  // root's, 0644: nobody may read, not write
      const int fd = ::open((dir / "pe_vs_T.dat.partial").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (running) {
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
      }
      const RunResult r = Child(dir.path(), binary, {}, {}, &who).wait();
      ::close(fd);
      expect_error_line_naming(r, running ? "another run is writing pe_vs_T.dat"
                                          : "pe_vs_T.dat.partial belongs to another user");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(dir.read("pe_vs_T.dat.partial"), theirs);
      EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat"));
    }
  }
}

// A file system without locks: flock fails with ENOLCK (made so by a library that replaces
// it). The run must say so and stop, not go on unlocked.
TEST(PartialName, LockThatCannotBeTakenIsAnError) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", quench_cfg(4));
    dir.write("pe_vs_T.dat", earlier_table);
    const RunResult r = Child(dir.path(), binary, {}, {}, nullptr, flock_gate("fail")).wait();
    expect_error_line_naming(r, "pe_vs_T.dat.partial cannot be locked: No locks available");
    EXPECT_EQ(r.out, "");
    expect_earlier_table_kept(dir);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "a file of the run's own was left behind";
  }
}

// The partial table taken away while the run writes it: removed, or replaced by a file of
// someone else's. The run must not pass an empty or foreign table off as its own, nor remove a
// file it did not make.
TEST(PartialTable, RemovedOrReplacedDuringTheRunIsAnError) {
  const std::string foreign = "another run's rows\n";
  for (const bool replace : {false, true}) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + (replace ? ", replaced" : ", removed"));
      bool taken_in_the_run = false;
      for (const int L : chain_lengths(binary)) {
        ScratchDir dir;
        dir.write("params.cfg", quench_cfg(L));
        dir.write("pe_vs_T.dat", earlier_table);
        Child child(dir.path(), binary);
        if (!partial_reaches(child, dir, 3000)) continue;
        fs::remove(dir / "pe_vs_T.dat.partial");
        if (replace) dir.write("pe_vs_T.dat.partial", foreign);
        const RunResult r = child.wait();
        if (r.status == 0 && r.err.empty()) continue;  // it may have renamed the table already
        taken_in_the_run = true;
        SCOPED_TRACE("L = " + std::to_string(L));
        expect_error_line_naming(r, "pe_vs_T.dat.partial was removed or replaced during the run");
        EXPECT_EQ(dir.read("pe_vs_T.dat"), earlier_table);
        if (replace)
          EXPECT_EQ(dir.read("pe_vs_T.dat.partial"), foreign);
        else
          EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
        break;
      }
      EXPECT_TRUE(taken_in_the_run) << "every run finished before its partial table was taken";
    }
  }
}

// A partial table that is another name of the earlier table (a hard link): writing the rows
// into it would overwrite the earlier table in place, so a failed run would destroy it and a
// good one would leave the link behind.
TEST(PartialTable, HardLinkToTheTableIsNotWrittenThrough) {
  for (const bool size_limit : {true, false}) {
    for (const std::string& binary : both_binaries) {
      SCOPED_TRACE(binary + (size_limit ? ", file-size limit" : ", no limit"));
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(4));
      dir.write("pe_vs_T.dat", earlier_table);
      fs::create_hard_link(dir / "pe_vs_T.dat", dir / "pe_vs_T.dat.partial");
      const RunResult r = Child(dir.path(), binary, {}, {}, nullptr, [size_limit] {
        const rlimit limit{20000, 20000};
        if (size_limit) setrlimit(RLIMIT_FSIZE, &limit);
      }).wait();
      if (size_limit) {
        expect_error_line_naming(r, "cannot write to pe_vs_T.dat");
        expect_earlier_table_kept(dir);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testing_support::expect_whole_rows(dir.read("pe_vs_T.dat")).size(), 10000u);
        EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
      }
    }
  }
}

struct Stop {
  int signal;
  std::uintmax_t partial_bytes;  // how much of the partial table is written when it is sent
  const char* name;
};

class Interrupted : public ::testing::TestWithParam<Stop> {};

// A run stopped by a signal dies by it; the earlier table is untouched, the partial table holds
// only complete lines, and the next run replaces both.
TEST_P(Interrupted, LeavesTheEarlierTableAndCompleteLines) {
  const Stop stop = GetParam();
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    bool stopped_in_the_run = false;
    for (const int L : chain_lengths(binary)) {
      ScratchDir dir;
      dir.write("params.cfg", quench_cfg(L));
      dir.write("pe_vs_T.dat", earlier_table);
      Child child(dir.path(), binary);
      if (!partial_reaches(child, dir, stop.partial_bytes)) continue;
      child.signal(stop.signal);
      const RunResult r = child.wait();
      if (r.status == 0) continue;  // it finished before the signal came
      stopped_in_the_run = true;
      SCOPED_TRACE("L = " + std::to_string(L));
      EXPECT_EQ(r.term_signal, stop.signal);
      EXPECT_EQ(dir.read("pe_vs_T.dat"), earlier_table);
      const std::string partial = dir.read("pe_vs_T.dat.partial");
      EXPECT_GE(partial.size(), stop.partial_bytes);
      expect_complete_lines(partial);

      dir.write("params.cfg", quench_cfg(2));
      const RunResult next = Child(dir.path(), binary).wait();
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(testing_support::expect_whole_rows(dir.read("pe_vs_T.dat")).size(), 10000u);
      EXPECT_FALSE(fs::exists(dir / "pe_vs_T.dat.partial"));
      break;
    }
    EXPECT_TRUE(stopped_in_the_run) << "every run finished before it could be stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Stop{SIGINT, 3000, "SIGINT"},
                                           Stop{SIGTERM, 3000, "SIGTERM"},
                                           Stop{SIGTERM, 0, "SIGTERMAtStartUp"},
                                           Stop{SIGKILL, 0, "SIGKILLAtStartUp"},
                                           Stop{SIGKILL, 3000, "SIGKILL"},
                                           Stop{SIGTERM, 100000, "SIGTERMLate"},
                                           Stop{SIGKILL, 100000, "SIGKILLLate"}),
                         [](const ::testing::TestParamInfo<Stop>& p) { return std::string(p.param.name); });

}  // namespace
