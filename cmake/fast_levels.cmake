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

# Threads in the sparse products only; the default build stays single-threaded. The BLAS then
# runs inside our threads, which the pthreads build of OpenBLAS does not support: link the
# OpenMP one (Debian's libopenblas-openmp-dev).
if(QUENCH_OPENMP)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(quench_fast PUBLIC OpenMP::OpenMP_CXX)
  target_compile_definitions(quench_fast PUBLIC QUENCH_OPENMP)
  foreach(lib ${BLAS_LIBRARIES})
    get_filename_component(resolved "${lib}" REALPATH)
    if(resolved MATCHES "openblas" AND NOT resolved MATCHES "openmp")
      message(WARNING "QUENCH_OPENMP is on but the BLAS found is ${resolved}: install "
                      "libopenblas-openmp-dev, whose OpenBLAS is safe to call from OpenMP threads.")
    endif()
  endforeach()
endif()
