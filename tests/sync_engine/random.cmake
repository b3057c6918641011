# The randomised sync scenarios. The sanitizer builds run fewer fixed seeds.
vandu_add_test(random_sync_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/random_sync_test.cc
  LIBS vandu_core vandu_test_support)
if(VANDU_ASAN OR VANDU_TSAN)
  set(vandu_random_fixed_seeds 96)
else()
  set(vandu_random_fixed_seeds 240)
endif()
target_compile_definitions(random_sync_tests PRIVATE
  VANDU_RANDOM_FIXED_SEEDS=${vandu_random_fixed_seeds}
  VANDU_RANDOM_SYNC_BINARY="$<TARGET_FILE:random_sync_tests>")
