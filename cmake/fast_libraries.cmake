# The libraries of the fast layer: ARPACK-ng, the Krylov solver of blocks too large for dense
# solves (bench/lowest_levels says why it was chosen over Spectra), and OpenMP in the wide build.
find_library(ARPACK_LIBRARY arpack)
if(NOT ARPACK_LIBRARY)
  message(FATAL_ERROR "ARPACK-ng was not found: install the Debian package libarpack2-dev "
                      "(scripts/install-deps does it).")
endif()

target_link_libraries(quench_fast PRIVATE ${ARPACK_LIBRARY})

# Threads (QUENCH_OPENMP): the sparse products, the propagator's products, the reduced matrices
# of each time and the batched trace norms, with the BLAS of cmake/openmp_blas.cmake. The
# default build stays single-threaded.
if(QUENCH_OPENMP)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(quench_fast PUBLIC OpenMP::OpenMP_CXX)
  target_compile_definitions(quench_fast PUBLIC QUENCH_OPENMP)
endif()
