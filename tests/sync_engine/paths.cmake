# Tests of the sync engine's paths unit.
vandu_add_test(paths_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/path_info_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/remote_signature_test.cc
  LIBS vandu_core vandu_test_support
)
