#include "platform.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "tensor/tensor.hpp"

const char blas_address_space_message[] =
    "not enough memory: the linear-algebra library needs 130 MiB of address space "
    "(check ulimit -v)";

bool blas_buffers_fit(int buffers) {
  const std::size_t bytes = (std::size_t(blas_buffer_mib) << 20) * static_cast<std::size_t>(buffers);
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

void check_blas_address_space() {
  if (!blas_buffers_fit()) throw std::runtime_error(blas_address_space_message);
  // A product large enough to go through the library's buffer makes it take the buffer now,
  // while the space is known to be free; later calls reuse it.
  const int size = 256;
  std::vector<double> a(static_cast<std::size_t>(size) * size, 1.0), c(a.size(), 0.0);
  mygemm<double>('N', 'N', size, size, size, a.data(), size, a.data(), size, c.data(), size);
}
