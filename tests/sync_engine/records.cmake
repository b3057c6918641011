# Tests of the sync engine's records unit.
vandu_add_test(records_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sync_error_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/base_state_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/remote_cache_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(pass_io_error_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pass_io_errors_test.cc
  LIBS vandu_core vandu_test_support)
