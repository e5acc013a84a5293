# The sparse sector blocks and their lowest levels by a Krylov method, the ground for chains
# whose sectors are too large for dense solves. ARPACK-ng is the eigensolver; bench/lowest_levels
# says why it was chosen over Spectra.
find_library(ARPACK_LIBRARY arpack)
if(NOT ARPACK_LIBRARY)
  message(FATAL_ERROR "ARPACK-ng was not found: install the Debian package libarpack2-dev "
                      "(scripts/install-deps does it).")
endif()

# Part of the fast layer, whose decompositions solve the large sectors with it; the name stays
# for the tests and benchmarks that link these units alone.
target_sources(quench_fast PRIVATE src/fast/csr_block.cpp src/fast/lowest_levels.cpp)
target_link_libraries(quench_fast PRIVATE ${ARPACK_LIBRARY})
add_library(quench_fast_levels INTERFACE)
target_link_libraries(quench_fast_levels INTERFACE quench_fast)

# Threads (QUENCH_OPENMP): the sparse products, the propagator's products, the reduced matrices
# of each time and the batched trace norms, with the BLAS of cmake/openmp_blas.cmake. The
# default build stays single-threaded.
if(QUENCH_OPENMP)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(quench_fast PUBLIC OpenMP::OpenMP_CXX)
  target_compile_definitions(quench_fast PUBLIC QUENCH_OPENMP)
endif()
