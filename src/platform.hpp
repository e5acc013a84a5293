#ifndef QUENCH_PLATFORM_HPP
#define QUENCH_PLATFORM_HPP

// quench's exit status for every error, the start-up probe's included.
constexpr int quench_failure_status = 3;

// Throws std::runtime_error when the process cannot map the work buffer that OpenBLAS takes at
// its first call (128 MiB of address space): under a tight ulimit -v the library retries that
// mapping forever instead of failing, so the run checks first and fails with a message.
void check_blas_address_space();

// The test itself for `buffers` such buffers at once, and what the failure says for one: for
// the wide build, whose OpenBLAS maps a buffer per thread as it is loaded, before main, and one
// more for each thread that calls it at the same time. The wide build runs it for all of them
// from the executable's .preinit_array (platform.cpp), before any library's initialiser: an
// executable that links this file has the probe. A shared library may not hold that section,
// so a front built as one compiles this file with QUENCH_NO_START_UP_PROBE.
constexpr int blas_buffer_mib = 130;
bool blas_buffers_fit(int buffers = 1);
extern const char blas_address_space_message[];

#endif
