# Tests of the sync engine's transfer unit.
vandu_add_test(download_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/download_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(hostile_transfers_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hostile_transfers_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(uploads_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/uploads_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/remove_local_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(transfers_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/conflict_copy_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/item_errors_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/transfers_test.cc
  LIBS vandu_core vandu_test_support)
