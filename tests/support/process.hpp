#ifndef QUENCH_TESTS_SUPPORT_PROCESS_HPP
#define QUENCH_TESTS_SUPPORT_PROCESS_HPP

// Runs the real binaries and scripts in scratch directories, for the end-to-end tests: the one
// way the tests start a process.

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "quench-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    // Give back write permission first: some tests make parts of the tree read-only.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << content;
  }
  std::string read(const std::string& name) const { return read_file(path_ / name); }

  static std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;      // exit status, or -1 when the process did not exit normally
  int term_signal = 0;  // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Whom a child runs as.
struct Identity {
  uid_t uid;
  gid_t gid;
};

// A started binary: working directory dir, standard input from /dev/null, standard output to
// out (captured when out is empty), standard error captured. The child switches to `as` when
// given and runs in_child (limits, descriptors) just before the binary starts. Its own failures
// before the binary starts end it with 125 (directory, files), 126 (identity) or 127 (exec).
// Every signal is reset to its default action and unblocked first, whatever the test process
// inherited (a shell's background job ignores SIGINT). A child not waited for is killed when
// the object goes.
class Child {
 public:
  Child(const fs::path& dir, const std::string& binary, const std::vector<std::string>& args = {},
        const fs::path& out = {}, const Identity* as = nullptr,
        const std::function<void()>& in_child = nullptr)
      : out_(out.empty() ? capture_ / "stdout" : out) {
    const fs::path err = capture_ / "stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      reset_signals();
      if (chdir(dir.c_str()) != 0) _exit(125);
      if (!freopen("/dev/null", "r", stdin) || !freopen(out_.c_str(), "w", stdout) ||
          !freopen(err.c_str(), "w", stderr))
        _exit(125);
      if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
        _exit(126);
      if (in_child) in_child();
      execv(binary.c_str(), argv.data());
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
    if (waited_) return true;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
    record(wstatus);
    return true;
  }
  void signal(int sig) const { kill(pid_, sig); }
  // Waits until the child stops (by a signal of its own, say) or ends; true when it stopped.
  bool wait_stopped() {
    if (waited_) return false;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WUNTRACED) != pid_) throw std::runtime_error("waitpid failed");
    if (WIFSTOPPED(wstatus)) return true;
    record(wstatus);
    return false;
  }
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
  static void reset_signals() {
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  }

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

// Runs binary with args in dir to its end and collects both outputs. When `stop` is given it
// is asked every 2 ms while the process runs; once it says yes the process is killed with
// SIGKILL.
inline RunResult run_in(const fs::path& dir, const std::string& binary,
                        const std::vector<std::string>& args = {},
                        const std::function<bool()>& stop = nullptr) {
  Child child(dir, binary, args);
  if (stop) {
    while (!child.exited() && !stop()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!child.exited()) child.signal(SIGKILL);
  }
  return child.wait();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A params.cfg in the [Sim] section form.
inline std::string params_cfg(int L, int n, double jxy0, double jz0, double hx0, double jxy1,
                              double jz1, double hx1) {
  std::ostringstream s;
  s.precision(17);
  s << "[Sim]\nL = " << L << "\nn = " << n << "\nJxy0 = " << jxy0 << "\nJz0 = " << jz0
    << "\nhx0 = " << hx0 << "\nJxy1 = " << jxy1 << "\nJz1 = " << jz1 << "\nhx1 = " << hx1
    << "\n";
  return s.str();
}

}  // namespace testing_support

#endif
