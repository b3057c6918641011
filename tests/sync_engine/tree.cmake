# Tests of the sync engine's remote tree unit.
vandu_add_test(tree_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/remote_tree_test.cc
  LIBS vandu_core vandu_test_support)
vandu_add_test(web_tree_pass_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/web_tree_pass_test.cc
  LIBS vandu_core vandu_test_support)
