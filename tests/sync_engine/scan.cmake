# Tests of the sync engine's scan unit.
vandu_add_test(scan_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sync_root_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ignore_rules_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/local_scan_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/relative_path_test.cc
  LIBS vandu_core vandu_test_support)
