# The wide-chain tests: the binaries against an independent full-space calculation. Cases
# beyond L = 12 are compiled in only when the binaries' grid reaches them; the engine's build
# option QUENCH_MAX_L says how far it does (12, the specified grid, when it is not set).
if(NOT DEFINED QUENCH_MAX_L)
  set(QUENCH_MAX_L 12)
endif()
quench_test(full_space_test ${CMAKE_CURRENT_LIST_DIR}/../support/full_space_test.cpp LAPACK::LAPACK)
quench_test(wide_chain_test ${CMAKE_CURRENT_LIST_DIR}/wide_chain_test.cpp LAPACK::LAPACK)
target_compile_definitions(wide_chain_test PRIVATE QUENCH_MAX_L=${QUENCH_MAX_L})
