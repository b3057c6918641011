# Sources of the sync engine's records unit (kept in a fragment of its own).
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/record_fields.cc
  ${CMAKE_CURRENT_LIST_DIR}/remote_cache.cc
  ${CMAKE_CURRENT_LIST_DIR}/sync_error.cc
)
