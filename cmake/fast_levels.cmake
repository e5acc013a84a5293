# The sparse sector blocks and their lowest levels by a Krylov method, the ground for chains
# whose sectors are too large for dense solves. Spectra (header-only, over Eigen) is the
# eigensolver; bench/lowest_levels says why it was chosen over ARPACK.
find_package(Eigen3 3.3 NO_MODULE)
find_package(Spectra 1.0 NO_MODULE)
if(NOT Eigen3_FOUND OR NOT Spectra_FOUND)
  message(FATAL_ERROR "Spectra or Eigen was not found: install the Debian packages "
                      "libspectra-dev and libeigen3-dev (scripts/install-deps does it).")
endif()

add_library(quench_fast_levels STATIC src/fast/csr_block.cpp src/fast/lowest_levels.cpp)
target_include_directories(quench_fast_levels PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(quench_fast_levels PUBLIC quench_tensor
                      PRIVATE Spectra::Spectra Eigen3::Eigen quench_warnings)

# Threads in the sparse products only; the default build stays single-threaded. The BLAS then
# runs inside our threads, which the pthreads build of OpenBLAS does not support: link the
# OpenMP one (Debian's libopenblas-openmp-dev).
if(QUENCH_OPENMP)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(quench_fast_levels PUBLIC OpenMP::OpenMP_CXX)
  target_compile_definitions(quench_fast_levels PUBLIC QUENCH_OPENMP)
  foreach(lib ${BLAS_LIBRARIES})
    get_filename_component(resolved "${lib}" REALPATH)
    if(resolved MATCHES "openblas" AND NOT resolved MATCHES "openmp")
      message(WARNING "QUENCH_OPENMP is on but the BLAS found is ${resolved}: install "
                      "libopenblas-openmp-dev, whose OpenBLAS is safe to call from OpenMP threads.")
    endif()
  endforeach()
endif()
