# The Python module (python/), when QUENCH_PYTHON asks for it and, for AUTO, when Debian's
# interpreter has what it needs: its headers, NumPy and pybind11.
if(QUENCH_PYTHON STREQUAL "OFF")
  return()
endif()
if(NOT QUENCH_PYTHON MATCHES "^(AUTO|ON)$")
  message(FATAL_ERROR "QUENCH_PYTHON must be AUTO, ON or OFF, not '${QUENCH_PYTHON}'")
endif()

# The interpreter is CMakeLists.txt's choice (Debian's, where there is one).
find_package(Python3 COMPONENTS Interpreter Development.Module NumPy)
if(Python3_FOUND)
  find_package(pybind11 CONFIG)
endif()
if(NOT Python3_FOUND OR NOT pybind11_FOUND)
  set(missing "the Debian packages python3-dev, python3-numpy and pybind11-dev")
  if(QUENCH_PYTHON STREQUAL "ON")
    message(FATAL_ERROR "The Python module needs ${missing} (scripts/install-deps installs them).")
  endif()
  message(STATUS "Python module not built: it needs ${missing} (scripts/install-deps)")
  return()
endif()

# The module is a shared object, so the engine's layers are compiled position-independent, for
# quench too rather than twice. Without semantic interposition the compiler still inlines and
# calls the layers' own functions directly, as in the code of an executable.
set(QUENCH_PYTHON_ENGINE quench_engine)
foreach(layer quench_engine quench_fast_instances quench_fast quench_run quench_tensor)
  set_target_properties(${layer} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${layer} PRIVATE -fno-semantic-interposition)
endforeach()
add_subdirectory(python)
