# Smoke test of the started local stack: every devserver endpoint over real
# HTTP against the real Auth emulator.
vesk_test(NAME devserver_stack_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_stack_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
# Two stacks started side by side with their own state folders and ports
# keep their own accounts when either stops (the Auth emulator's hub file).
add_test(NAME devserver_two_stacks_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/devserver_two_stacks_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(devserver_two_stacks_test PROPERTIES LABELS e2e TIMEOUT 300)
