# Tests of the sync engine's moves.
vandu_add_test(moves_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/path_order_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/moves_test.cc
  LIBS vandu_core vandu_test_support)
