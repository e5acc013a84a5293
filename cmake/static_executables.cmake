# Executables of the default build linked against their libraries' static archives: OpenBLAS,
# ARPACK-ng, Boost.Program_options, and the runtimes of Fortran and C++. A run of quench at
# L = 10 takes some 70 to 75 ms, of which some 3 ms went to loading nine shared libraries
# (mapping them, 15 000 relocations, the page faults of both), and the pages it touched in
# them were 5 MiB of the run's 12 MiB peak. Linked from the archives, a run maps only the code
# it calls.
#
# The libraries keep linking the shared objects; an executable that asks for the archives
# (quench_link_statically) gets them in their place, since each choice below is evaluated on
# the target being linked. So the Python module, a shared library that cannot take the
# archives' code (it is not position-independent), and the tests link as before.
#
# Only where every archive is there and the build is the default one: the wide build's
# OpenMP OpenBLAS has no archive, another BLAS vendor brings its own libraries, and the
# sanitizers want the shared C++ runtime.
option(QUENCH_STATIC_EXECUTABLES
       "Link the executables of the default build against the static archives of their libraries"
       ON)

set(quench_static_archives_found FALSE)
if(DEFINED BLA_VENDOR)
  set(quench_blas_vendor "${BLA_VENDOR}")
else()
  set(quench_blas_vendor "$ENV{BLA_VENDOR}")
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" quench_build_type)
set(quench_all_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${quench_build_type}} "
                     "${CMAKE_EXE_LINKER_FLAGS}")
if(QUENCH_STATIC_EXECUTABLES AND NOT QUENCH_OPENMP AND quench_blas_vendor STREQUAL "OpenBLAS"
   AND BLAS_LIBRARIES AND NOT quench_all_flags MATCHES "sanitize")
  # Each archive the one beside the shared library the build found. OpenBLAS's is taken from
  # the directory of the variant the shared library resolves to (Debian chooses it by an
  # alternative): the serial or the pthreads one; the OpenMP one's archive would need the
  # OpenMP runtime, and the default build is single-threaded, so there it stays shared.
  list(GET BLAS_LIBRARIES 0 quench_shared_openblas)
  get_filename_component(quench_shared_openblas ${quench_shared_openblas} REALPATH)
  get_filename_component(quench_openblas_dir ${quench_shared_openblas} DIRECTORY)
  if(quench_openblas_dir MATCHES "openmp")
    set(quench_openblas_dir "")
  endif()
  get_filename_component(quench_arpack_dir ${ARPACK_LIBRARY} DIRECTORY)
  if(quench_openblas_dir)
    find_library(QUENCH_OPENBLAS_ARCHIVE NAMES libopenblas.a HINTS ${quench_openblas_dir}
                 NO_DEFAULT_PATH)
  endif()
  find_library(QUENCH_ARPACK_ARCHIVE NAMES libarpack.a HINTS ${quench_arpack_dir} NO_DEFAULT_PATH)
  get_target_property(quench_shared_boost_po Boost::program_options IMPORTED_LOCATION_RELEASE)
  if(NOT quench_shared_boost_po)
    get_target_property(quench_shared_boost_po Boost::program_options IMPORTED_LOCATION)
  endif()
  get_filename_component(quench_boost_dir "${quench_shared_boost_po}" DIRECTORY)
  find_library(QUENCH_BOOST_PO_ARCHIVE NAMES libboost_program_options.a
               HINTS ${quench_boost_dir} NO_DEFAULT_PATH)
  foreach(runtime gfortran quadmath)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.a
                    OUTPUT_VARIABLE quench_${runtime}_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  if(QUENCH_OPENBLAS_ARCHIVE AND QUENCH_ARPACK_ARCHIVE AND QUENCH_BOOST_PO_ARCHIVE
     AND IS_ABSOLUTE "${quench_gfortran_archive}" AND IS_ABSOLUTE "${quench_quadmath_archive}")
    set(quench_static_archives_found TRUE)
  else()
    message(STATUS "quench: static archives of OpenBLAS, ARPACK-ng, Boost.Program_options or "
                   "libgfortran missing; the executables link the shared libraries")
  endif()
endif()

# Whether the target being linked takes the archives.
set(quench_static_link "$<BOOL:$<TARGET_PROPERTY:QUENCH_STATIC_LINK>>")

if(quench_static_archives_found)
  add_library(quench_openblas_archive STATIC IMPORTED)
  set_target_properties(quench_openblas_archive PROPERTIES
    IMPORTED_LOCATION ${QUENCH_OPENBLAS_ARCHIVE}
    INTERFACE_LINK_LIBRARIES "${quench_gfortran_archive};${quench_quadmath_archive};m;pthread")
  add_library(quench_arpack_archive STATIC IMPORTED)
  set_target_properties(quench_arpack_archive PROPERTIES
    IMPORTED_LOCATION ${QUENCH_ARPACK_ARCHIVE} INTERFACE_LINK_LIBRARIES quench_openblas_archive)
  add_library(quench_boost_po_archive STATIC IMPORTED)
  set_target_properties(quench_boost_po_archive PROPERTIES
    IMPORTED_LOCATION ${QUENCH_BOOST_PO_ARCHIVE})
endif()

# The link items of one library, into `out`: `shared` (a list), or in an executable that takes
# the archives, the imported archive target `archive` in their place.
function(quench_shared_or_archive out archive)
  set(items)
  foreach(item ${ARGN})
    if(quench_static_archives_found)
      list(APPEND items "$<$<NOT:${quench_static_link}>:${item}>")
    else()
      list(APPEND items ${item})
    endif()
  endforeach()
  if(quench_static_archives_found)
    list(APPEND items "$<${quench_static_link}:${archive}>")
  endif()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# An executable that takes the archives, with the C++ runtime linked in as well: a shared
# libstdc++ would still be loaded and relocated for the archives' C++ code alone.
function(quench_link_statically target)
  if(NOT quench_static_archives_found)
    return()
  endif()
  set_target_properties(${target} PROPERTIES QUENCH_STATIC_LINK ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
