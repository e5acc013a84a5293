// The memory check of long chains: what a run is taken to need, and the refusal under a limit.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "fast/memory_need.hpp"

namespace {

// Never below what the propagator of the largest sector (a quarter of the 2^L configurations)
// holds by itself: 64 Chebyshev vectors and the states of 64 times, complex, in doubles; above
// the peaks measured (on 4 threads 283 MiB at L = 18, n = 9, 0.73 GiB at L = 20, n = 10, 2.9 GiB
// at L = 22, n = 11; on 14 threads 315 MiB at L = 18, n = 9), and below twice them.
TEST(RunMemory, CoversThePropagatorAndTheMeasuredPeak) {
  const double gib = std::ldexp(1.0, 30);
  for (int L = 14; L <= 24; L += 2)
    for (int n : {1, L / 2, L - 1}) {
      const double sector = std::ldexp(1.0, L) / 4;
      EXPECT_GT(fast::run_memory_bytes(L, n, 1), 2 * 64 * 2 * 8 * sector) << L << " " << n;
      EXPECT_GT(fast::run_memory_bytes(L + 2, n, 1), fast::run_memory_bytes(L, n, 1));
    }
  const double mib = std::ldexp(1.0, 20);
  struct Peak {
    int L, n, threads;
    double bytes;
  };
  for (const Peak& p : {Peak{18, 9, 4, 283 * mib}, Peak{18, 9, 14, 315 * mib},
                        Peak{20, 10, 4, 0.73 * gib}, Peak{22, 11, 4, 2.9 * gib}}) {
    EXPECT_GT(fast::run_memory_bytes(p.L, p.n, p.threads), p.bytes) << p.L;
    EXPECT_LT(fast::run_memory_bytes(p.L, p.n, p.threads), 2 * p.bytes) << p.L;
  }
}

// The soft address-space limit of this process, lowered for one test and set back after.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(RunMemory, RefusesAChainAboveUlimitV) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's shadow memory takes more address space than the limits set here";
#endif
  const double gib = std::ldexp(1.0, 30);
  {
    // 4 GiB of address space, less 2 threads' library buffers: L = 22 at the middle fits
    // only just not, L = 20 fits.
    AddressSpaceLimit limit(rlim_t(4) << 30);
    ASSERT_TRUE(limit.ok());
    const fast::MemoryLimit m = fast::memory_limit(1);
    EXPECT_EQ(m.what, "ulimit -v (less the linear-algebra library's buffers)");
    EXPECT_DOUBLE_EQ(m.bytes, 4.0 * gib - 260.0 * (1 << 20));
    EXPECT_NO_THROW(fast::check_run_memory(20, 10, 1));
    try {
      fast::check_run_memory(24, 12, 1);
      ADD_FAILURE() << "L = 24 fitted into 4 GiB";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("not enough memory: a chain of 24 sites with a block of 12 needs about ", 0), 0u) << what;
      EXPECT_NE(what.find("GiB, but ulimit -v (less the linear-algebra library's buffers) allows 3.7 GiB"),
                std::string::npos) << what;
    }
  }
  {
    // Chains of the specified grid are never refused by it, however small the limit.
    AddressSpaceLimit limit(rlim_t(1) << 20);
    ASSERT_TRUE(limit.ok());
    EXPECT_NO_THROW(fast::check_run_memory(12, 6, 1));
  }
}

}  // namespace
