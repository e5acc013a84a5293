#ifndef QUENCH_TESTS_SUPPORT_PROCESS_HPP
#define QUENCH_TESTS_SUPPORT_PROCESS_HPP

// Runs the real binaries in scratch directories, for the end-to-end tests.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Runs binary with args in dir, standard input from /dev/null, and collects both outputs.
// When `stop` is given it is asked every 2 ms while the process runs; once it says yes the
// process is killed with SIGKILL.
inline RunResult run_in(const fs::path& dir, const std::string& binary,
                        const std::vector<std::string>& args = {},
                        const std::function<bool()>& stop = nullptr) {
  ScratchDir capture;
  const fs::path out_file = capture / "stdout";
  const fs::path err_file = capture / "stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "r", stdin) || !freopen(out_file.c_str(), "w", stdout) ||
        !freopen(err_file.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (stop) {
    bool exited = false;
    while (!(exited = waitpid(pid, &wstatus, WNOHANG) == pid) && !stop())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
    }
  } else if (waitpid(pid, &wstatus, 0) != pid) {
    throw std::runtime_error("waitpid failed");
  }
  RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.term_signal = WTERMSIG(wstatus);
  r.out = ScratchDir::read_file(out_file);
  r.err = ScratchDir::read_file(err_file);
  return r;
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
