# Smoke test of the started local stack: every devserver endpoint over real
# HTTP against the real Auth emulator.
vesk_test(NAME devserver_stack_test LABEL e2e GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_stack_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
