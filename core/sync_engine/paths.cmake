# Sources of the sync engine's paths unit (kept in a fragment of its own).
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data_folder.cc
  ${CMAKE_CURRENT_LIST_DIR}/paths.cc
  ${CMAKE_CURRENT_LIST_DIR}/remote_signature.cc
)
