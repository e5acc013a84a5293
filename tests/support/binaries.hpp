#ifndef QUENCH_TESTS_SUPPORT_BINARIES_HPP
#define QUENCH_TESTS_SUPPORT_BINARIES_HPP

// The two binaries the end-to-end suites start; their paths come from the build (tests/e2e/).

#include <filesystem>
#include <string>
#include <vector>

#if !defined(QUENCH_BINARY) || !defined(QUENCH_REFERENCE_BINARY)
#error "the end-to-end tests are built with the paths of both binaries"
#endif

namespace testing_support {

const std::string quench_binary = QUENCH_BINARY;
const std::string reference_binary = QUENCH_REFERENCE_BINARY;

// Both binaries, the fast one first: every suite that holds for both runs over this list.
const std::vector<std::string> both_binaries = {quench_binary, reference_binary};

// A short name for test names and traces: "quench" or "reference".
inline std::string binary_label(const std::string& binary) {
  return std::filesystem::path(binary).filename() == "quench" ? "quench" : "reference";
}

}  // namespace testing_support

#endif
