# Sources of the sync engine's transfer unit: downloads, uploads, removals, item errors and the
# parallel transfer workers.
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/conflict_copy.cc
  ${CMAKE_CURRENT_LIST_DIR}/download.cc
  ${CMAKE_CURRENT_LIST_DIR}/item_errors.cc
  ${CMAKE_CURRENT_LIST_DIR}/remote_folders.cc
  ${CMAKE_CURRENT_LIST_DIR}/remove_local.cc
  ${CMAKE_CURRENT_LIST_DIR}/space_reservations.cc
  ${CMAKE_CURRENT_LIST_DIR}/transfers.cc
  ${CMAKE_CURRENT_LIST_DIR}/type_conflict.cc
  ${CMAKE_CURRENT_LIST_DIR}/uploads.cc
)
