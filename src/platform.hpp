#ifndef QUENCH_PLATFORM_HPP
#define QUENCH_PLATFORM_HPP

// Throws std::runtime_error when the process cannot map the work buffer that OpenBLAS takes at
// its first call (128 MiB of address space): under a tight ulimit -v the library retries that
// mapping forever instead of failing, so the run checks first and fails with a message.
void check_blas_address_space();

// The test itself, and what the failure says: for the wide build, whose OpenBLAS maps the
// buffer as it is loaded, before main (src/main.cpp runs it earlier still).
bool blas_buffer_fits();
extern const char blas_address_space_message[];

#endif
