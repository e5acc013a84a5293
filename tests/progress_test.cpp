#include "progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

const std::string erase = "\r\033[K";

// What the terminal was shown, one entry per rewrite of the line; an erase with nothing after
// it (the final clear) is an empty entry. Fails on any byte outside that framing.
std::vector<std::string> rewrites(const std::string& written) {
  std::vector<std::string> shown;
  std::size_t at = 0;
  while (at < written.size()) {
    EXPECT_EQ(written.compare(at, erase.size(), erase), 0) << "unframed output at byte " << at;
    if (written.compare(at, erase.size(), erase) != 0) break;
    at += erase.size();
    const std::size_t next = written.find(erase, at);
    shown.push_back(written.substr(at, next - at));
    at = next == std::string::npos ? written.size() : next;
  }
  return shown;
}

TEST(Progress, DisabledWritesNothingWhateverIsCalled) {
  std::ostringstream out;
  {
    Progress progress(out, false, 0s);
    EXPECT_FALSE(progress.enabled());
    progress.stage("building");
    progress.start_steps("sweep", 1000);
    for (int k = 0; k < 1000; ++k) progress.step();
    progress.clear();
    progress.stage("diagonalising");
  }
  EXPECT_EQ(out.str(), "");
}

TEST(Progress, StagesReplaceEachOtherAndTheLineIsErasedAtTheEnd) {
  std::ostringstream out;
  {
    Progress progress(out, true, 1h);
    progress.stage("building");
    progress.stage("diagonalising");
  }
  EXPECT_EQ(rewrites(out.str()), (std::vector<std::string>{"building", "diagonalising", ""}));
}

// Without throttling every change of the whole percentage is shown exactly once, in order, and
// nothing else: the percentages are those of floor(100 k / total) for k = 0 ... total.
TEST(Progress, EveryWholePercentageIsShownOnceWithoutThrottling) {
  for (const std::size_t total : {1u, 3u, 7u, 99u, 100u, 101u, 250u, 10000u}) {
    SCOPED_TRACE("total " + std::to_string(total));
    std::vector<std::string> expected;
    std::set<std::size_t> seen;
    for (std::size_t k = 0; k <= total; ++k)
      if (seen.insert(k * 100 / total).second)
        expected.push_back("sweep " + std::to_string(k * 100 / total) + "%");
    expected.push_back("");

    std::ostringstream out;
    {
      Progress progress(out, true, 0s);
      progress.start_steps("sweep", total);
      for (std::size_t k = 0; k < total; ++k) progress.step();
    }
    EXPECT_EQ(rewrites(out.str()), expected);
  }
}

TEST(Progress, PercentagesWithinTheIntervalAreSkippedButStagesAreNot) {
  std::ostringstream out;
  {
    Progress progress(out, true, 1h);
    progress.stage("building");
    progress.start_steps("sweep", 10000);
    for (int k = 0; k < 10000; ++k) progress.step();
    progress.stage("writing");
  }
  EXPECT_EQ(rewrites(out.str()), (std::vector<std::string>{"building", "sweep 0%", "writing", ""}));
}

// Real time: a sweep of slow steps shows a percentage at most once per interval.
TEST(Progress, ShowsAtMostOncePerInterval) {
  const auto interval = 20ms;
  std::ostringstream out;
  const auto start = std::chrono::steady_clock::now();
  {
    Progress progress(out, true, interval);
    progress.start_steps("sweep", 100);
    for (int k = 0; k < 100; ++k) {
      std::this_thread::sleep_for(2ms);
      progress.step();
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::vector<std::string> shown = rewrites(out.str());
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front(), "sweep 0%");
  EXPECT_EQ(shown.back(), "");
  const std::size_t percentages = shown.size() - 2;
  EXPECT_GE(percentages, 1u) << "a 200 ms sweep at a 20 ms interval showed no percentage";
  EXPECT_LE(percentages, static_cast<std::size_t>(elapsed / interval));
}

TEST(Progress, ClearPausesTheLineAndFinishEndsIt) {
  std::ostringstream out;
  Progress progress(out, true, 0s);
  progress.clear();
  EXPECT_EQ(out.str(), "") << "nothing shown, nothing to erase";

  progress.start_steps("sweep", 4);
  progress.step();
  progress.clear();
  progress.clear();
  progress.step();
  progress.finish();
  progress.step();
  progress.step();
  progress.finish();
  EXPECT_EQ(rewrites(out.str()), (std::vector<std::string>{"sweep 0%", "sweep 25%", "", "sweep 50%", ""}));
}

// A clock the test moves by hand.
Progress::clock::time_point fake_now;
Progress::clock::time_point read_fake_clock() { return fake_now; }

// A sweep of 1000 steps of 0.1 s each after a 100 s stage that the estimate must not count:
// the estimate appears from 3 % on (and from 1 s on), is the rest at the mean rate so far, and
// is gone at 100 %.
TEST(Progress, EstimatesTheTimeLeftFromTheSweepsRateSoFar) {
  std::ostringstream out;
  {
    Progress progress(out, true, 0s, &read_fake_clock);
    progress.stage("diagonalising");
    fake_now += 100s;
    progress.start_steps("sweep", 1000);
    for (int k = 0; k < 1000; ++k) {
      fake_now += 100ms;
      progress.step();
    }
  }
  const std::vector<std::string> shown = rewrites(out.str());
  ASSERT_EQ(shown.size(), 103u);
  EXPECT_EQ(shown[1], "sweep 0%");
  EXPECT_EQ(shown[3], "sweep 2%") << "2 s in, too early for an estimate";
  EXPECT_EQ(shown[4], "sweep 3%, about 2 min left");  // 3 s for 30 steps, 970 to go: 97 s
  EXPECT_EQ(shown[11], "sweep 10%, about 2 min left");  // 90 s
  EXPECT_EQ(shown[41], "sweep 40%, about 1 min left");  // 60 s
  EXPECT_EQ(shown[51], "sweep 50%, about 50 s left");
  EXPECT_EQ(shown[98], "sweep 97%, about 5 s left");  // 3 s, to the next 5 s
  EXPECT_EQ(shown[101], "sweep 100%");
}

// A slow start does not stop the estimate from following a faster rate later.
TEST(Progress, EstimateFollowsTheMeanRate) {
  std::ostringstream out;
  {
    Progress progress(out, true, 0s, &read_fake_clock);
    progress.start_steps("sweep", 100);
    fake_now += 30s;
    progress.step();  // 1 %, 30 s
    progress.step();
    progress.step();  // 3 % at 30 s: 97 steps at 10 s
    fake_now += 570s;
    for (int k = 0; k < 57; ++k) progress.step();  // 60 % at 600 s: 40 steps at 10 s
  }
  const std::vector<std::string> shown = rewrites(out.str());
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[3], "sweep 3%, about 16 min left");
  EXPECT_EQ(shown[shown.size() - 2], "sweep 60%, about 7 min left");
}

TEST(Progress, TimeLeftIsRoundedToWhatAPersonReads) {
  const std::vector<std::pair<double, std::string>> table = {
      {0.2, "5 s"},      {5.0, "5 s"},       {5.1, "10 s"},      {42.0, "45 s"},
      {59.9, "60 s"},    {60.0, "1 min"},    {149.0, "2 min"},   {151.0, "3 min"},
      {3569.0, "59 min"}, {3571.0, "1.0 h"}, {5400.0, "1.5 h"},  {35819.0, "9.9 h"},
      {35821.0, "10 h"}, {90000.0, "25 h"},
  };
  for (const auto& [seconds, expected] : table)
    EXPECT_EQ(Progress::about_left(seconds), ", about " + expected + " left") << seconds << " s";
}

// The factory decides from the real standard error: a child process runs it with standard
// error on a file and on a pseudo-terminal, and shows a stage and a short sweep.
int run_factory_child(int stderr_fd) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (dup2(stderr_fd, STDERR_FILENO) < 0) _exit(99);
    int enabled = 0;
    {
      Progress progress = Progress::on_stderr();
      enabled = progress.enabled() ? 1 : 0;
      progress.stage("building");
      progress.start_steps("sweep", 10);
      for (int k = 0; k < 10; ++k) progress.step();
    }
    _exit(enabled);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Progress, FactoryIsSilentWhenStandardErrorIsAFile) {
  testing_support::ScratchDir dir;
  const std::string file = (dir / "stderr").string();
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_factory_child(fd), 0);
  close(fd);
  EXPECT_EQ(dir.read("stderr"), "");
}

TEST(Progress, FactoryShowsTheLineWhenStandardErrorIsATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_EQ(run_factory_child(slave), 1);
  close(slave);

  std::string written;
  char buffer[4096];
  pollfd ready{master, POLLIN, 0};
  while (poll(&ready, 1, 1000) > 0 && (ready.revents & POLLIN)) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    written.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  const std::vector<std::string> shown = rewrites(written);
  ASSERT_GE(shown.size(), 3u) << written;
  EXPECT_EQ(shown.front(), "building");
  EXPECT_EQ(shown[1], "sweep 0%");
  EXPECT_EQ(shown.back(), "");
}

}  // namespace
