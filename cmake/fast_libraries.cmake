# The libraries of the fast layer: ARPACK-ng, the Krylov solver of blocks too large for dense
# solves (bench/lowest_levels says why it was chosen over Spectra), and OpenMP in the wide build.
# ARPACK-ng is found, with its archive for the executables, beside the BLAS in CMakeLists.txt.
quench_shared_or_archive(arpack_link quench_arpack_archive ${ARPACK_LIBRARY})
target_link_libraries(quench_fast PRIVATE ${arpack_link})

# Threads (QUENCH_OPENMP): the sparse products, the propagator's products, the reduced matrices
# of each time and the batched trace norms, with the BLAS of cmake/openmp_blas.cmake. The
# default build stays single-threaded.
if(QUENCH_OPENMP)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(quench_fast PUBLIC OpenMP::OpenMP_CXX)
  target_compile_definitions(quench_fast PUBLIC QUENCH_OPENMP)
endif()
