# Sources of the sync engine's remote tree unit.
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/remote_subfolders.cc
  ${CMAKE_CURRENT_LIST_DIR}/remote_tree.cc
)
