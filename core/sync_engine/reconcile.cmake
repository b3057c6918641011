# Sources of the sync engine's pass: the decision of one path, reconciliation and the driver.
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/path_decision.cc
  ${CMAKE_CURRENT_LIST_DIR}/reconcile.cc
  ${CMAKE_CURRENT_LIST_DIR}/sync_pass.cc
)
