# Sources of the sync engine's scan unit (kept in a fragment of its own).
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/safe_name.cc
  ${CMAKE_CURRENT_LIST_DIR}/ignore_rules.cc
  ${CMAKE_CURRENT_LIST_DIR}/local_scan.cc
  ${CMAKE_CURRENT_LIST_DIR}/relative_path.cc
)
