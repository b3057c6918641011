# Tests of the sync engine's pass.
vandu_add_test(reconcile_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/path_decision_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(sync_pass_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sync_pass_test.cc
  LIBS vandu_core vandu_test_support)
