// A degenerate ground level inside one symmetry sector, through the real binary: whatever basis
// of the level the eigensolver returns, the initial state follows the rule that fixes it, so on
// every BLAS kernel the binary prints the same lines and writes the same table. The rule itself
// is checked in process (degenerate_test).

#include <gtest/gtest.h>

#include <string>

#include "support/binaries.hpp"
#include "support/cases.hpp"
#include "support/process.hpp"

namespace {

using namespace testing_support;

struct KernelCase {
  const char* name;
  Case chain;
};

// The BLAS kernels this machine can run; each picks different blocking and rounding in the
// eigensolver, and so a different basis of a degenerate level.
const char* const kernels[] = {"", "Prescott", "Nehalem", "SandyBridge", "Haswell"};

RunResult run_with_kernel(const ScratchDir& dir, const std::string& kernel) {
  if (kernel.empty()) return run_in(dir.path(), "/usr/bin/env", {"-u", "OPENBLAS_CORETYPE", quench_binary});
  return run_in(dir.path(), "/usr/bin/env", {"OPENBLAS_CORETYPE=" + kernel, quench_binary});
}

class EveryKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(EveryKernel, SameLinesAndTable) {
  const KernelCase& c = GetParam();
  std::string out, table;
  for (const char* kernel : kernels) {
    ScratchDir dir;
    dir.write("params.cfg", config(c.chain));
    const RunResult r = run_with_kernel(dir, kernel);
    ASSERT_EQ(r.status, 0) << kernel << ": " << r.err;
    if (out.empty()) {
      out = r.out;
      table = dir.read("pe_vs_T.dat");
      ASSERT_FALSE(table.empty());
      continue;
    }
    EXPECT_EQ(r.out, out) << "kernel " << kernel;
    EXPECT_TRUE(dir.read("pe_vs_T.dat") == table) << "kernel " << kernel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, EveryKernel,
    ::testing::Values(KernelCase{"heisenberg_ferromagnet", {8, 4, {-1.0, -1.0, 0.0}, {1.0, 0.5, 0.7}}},
                      KernelCase{"heisenberg_ferromagnet_L6", {6, 2, {-1.0, -1.0, 0.0}, {0.8, -0.7, 0.6}}},
                      KernelCase{"twofold_in_first_sector", {4, 2, {1.0, -1.0, 0.0}, {1.0, 0.5, 0.7}}}),
    [](const ::testing::TestParamInfo<KernelCase>& param) { return std::string(param.param.name); });

}  // namespace
