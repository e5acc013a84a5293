#ifndef QUENCH_PLATFORM_HPP
#define QUENCH_PLATFORM_HPP

// What a run needs of the machine before it starts: address space for the BLAS, and in the
// wide build (QUENCH_OPENMP) OpenMP settings it can run with. What runs before any library is
// set up (the `early` functions and the probe in platform.cpp) uses the C library's plain calls
// only.

#include <cstddef>

// quench's exit status for every error, the start-up probe's included.
constexpr int quench_failure_status = 3;

// Throws std::runtime_error when the process cannot map the work buffer that OpenBLAS takes at
// its first call (128 MiB of address space): under a tight ulimit -v the library retries that
// mapping forever instead of failing, so the run checks first and fails with a message that
// names the limit.
void check_blas_address_space();

// The test itself for `buffers` such buffers at once: for the wide build, whose OpenBLAS maps a
// buffer per thread as it is loaded, before main, and one more for each thread that calls it
// at the same time. The wide build runs it for all of them, and checks the OpenMP settings, from
// the executable's .preinit_array (platform.cpp), before any library's initialiser: an
// executable that links this file has the probe. Early.
constexpr int blas_buffer_mib = 130;
bool blas_buffers_fit(int buffers = 1);

// The address-space limit (ulimit -v) in MiB, or -1 when there is none. Early.
long address_space_limit_mib();

// The CPUs of this process's affinity mask, and the CPUs it may use: fewer when its cgroup's
// CPU quota (cpu.max, or cpu.cfs_quota_us of version 1) amounts to fewer, rounded up. Early.
int affinity_cpus();
int usable_cpus();

// The bounds of the OpenMP settings a run accepts; beyond them thread creation fails, or a
// thread overruns its stack, after the console output has begun.
constexpr int max_threads = 256;
constexpr unsigned long long min_thread_stack_kib = 1024;
constexpr unsigned long long max_thread_stack_kib = 1024 * 1024;

// Checks a value of OMP_NUM_THREADS (a whole number, or a comma-separated list of them, each
// from 1 to max_threads); returns the first, or 0 with the reason in `why`. Early.
int parse_thread_count(const char* value, const char*& why);

// Checks a value of OMP_STACKSIZE (a whole number with an optional unit B, K, M or G, K when
// none is given, from min_thread_stack_kib to max_thread_stack_kib); returns it in KiB, or 0
// with the reason in `why`. Early.
unsigned long long parse_stack_kib(const char* value, const char*& why);

#endif
