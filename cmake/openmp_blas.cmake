# The wide build's BLAS and LAPACK: Debian's OpenMP OpenBLAS (package libopenblas0-openmp).
# The engine calls the BLAS from its own OpenMP threads, which the serial OpenBLAS, built
# without locking, does not survive; the OpenMP one may be called from them and then runs each
# call on the calling thread. It is linked from its own directory, whatever the system's
# alternatives for libblas.so.3 and liblapack.so.3 point at (scripts/install-deps --wide keeps
# those as they were), and found there again at run time through DT_RPATH: unlike DT_RUNPATH
# it also serves the dependencies of dependencies, here ARPACK-ng's libblas.so.3 and
# liblapack.so.3, so that one OpenBLAS alone is loaded.
set(QUENCH_OPENMP_BLAS_DIR /usr/lib/x86_64-linux-gnu/openblas-openmp CACHE PATH
    "The directory of the OpenMP OpenBLAS the wide build links")
foreach(library libopenblas.so.0 libblas.so.3 liblapack.so.3)
  if(NOT EXISTS ${QUENCH_OPENMP_BLAS_DIR}/${library})
    message(FATAL_ERROR "QUENCH_OPENMP=ON needs the OpenMP OpenBLAS, but "
                        "${QUENCH_OPENMP_BLAS_DIR}/${library} is missing: install the Debian "
                        "package libopenblas0-openmp (scripts/install-deps --wide does it and "
                        "keeps the system's BLAS choice as it was).")
  endif()
endforeach()

add_library(quench_openmp_openblas SHARED IMPORTED)
set_target_properties(quench_openmp_openblas PROPERTIES
                      IMPORTED_LOCATION ${QUENCH_OPENMP_BLAS_DIR}/libopenblas.so.0)
target_link_libraries(quench_blas INTERFACE quench_openmp_openblas)
target_link_options(quench_blas INTERFACE "LINKER:--disable-new-dtags")
# The same run path in the build tree and once installed: a build-tree path that differs is
# padded with ':' for the install to rewrite it, and an empty entry of a run path is the
# working directory, from which nothing may be loaded.
list(APPEND CMAKE_INSTALL_RPATH ${QUENCH_OPENMP_BLAS_DIR})
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
