#ifndef QUENCH_TESTS_SUPPORT_CONSOLE_HPP
#define QUENCH_TESTS_SUPPORT_CONSOLE_HPP

// The surroundings of code under test that prints to the console or writes its table to the
// working directory: what it prints is kept out of the test log, and its table goes to a
// scratch directory.

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "process.hpp"

namespace testing_support {

// While it lives, std::cout writes into a string, at the given precision (the stream's own
// by default); both are given back when it goes. The test's own messages go through stdio and
// still reach the log.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::streamsize precision = std::cout.precision())
      : saved_(std::cout.rdbuf(text_.rdbuf())), precision_(std::cout.precision(precision)) {}
  ~ConsoleCapture() {
    std::cout.rdbuf(saved_);
    std::cout.precision(precision_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
  std::streamsize precision_;
};

// What f() prints on std::cout.
template <class F>
std::string console_of(F&& f) {
  ConsoleCapture console;
  f();
  return console.text();
}

// T constructed from args with std::cout captured, for the constructors that announce what
// they built.
template <class T, class... Args>
T quietly(Args&&... args) {
  ConsoleCapture console;
  return T(std::forward<Args>(args)...);
}

// While it lives, the working directory is a fresh scratch directory, removed afterwards.
class InScratchDir {
 public:
  InScratchDir() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~InScratchDir() { std::filesystem::current_path(saved_); }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  std::filesystem::path saved_;
};

}  // namespace testing_support

#endif
