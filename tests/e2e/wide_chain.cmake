# The wide-chain tests: the binaries against an independent calculation in the whole space.
# Cases beyond L = 12 are compiled in only when the binaries' grid reaches them; the engine's
# build option QUENCH_MAX_L says how far it does (12, the specified grid, by default); every
# test is compiled with it.
quench_test(full_space_test ${CMAKE_CURRENT_LIST_DIR}/../support/full_space_test.cpp quench_blas)
# The glob over e2e/ has made the target already; it needs LAPACK besides.
if(NOT TARGET wide_chain_test)
  quench_test(wide_chain_test ${CMAKE_CURRENT_LIST_DIR}/wide_chain_test.cpp)
endif()
target_link_libraries(wide_chain_test PRIVATE quench_blas)
