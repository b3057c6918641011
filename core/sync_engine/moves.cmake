# Sources of the sync engine's moves: path order and rebasing, and renames and moves carried
# from one side to the other.
target_sources(vandu_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/moves.cc
  ${CMAKE_CURRENT_LIST_DIR}/path_order.cc
)
