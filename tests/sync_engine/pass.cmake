# Tests of the sync engine's pass-wide records and the folder's lock.
vandu_add_test(pass_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/deletion_guard_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/folder_lock_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/pending_changes_test.cc
  LIBS vandu_core vandu_test_support)
