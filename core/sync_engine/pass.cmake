# Sources of the sync engine's pass-wide records: the table of settling changes and the
# mass-deletion guard.
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/folder_lock.cc
  ${CMAKE_CURRENT_LIST_DIR}/deletion_guard.cc
  ${CMAKE_CURRENT_LIST_DIR}/pending_changes.cc
)
