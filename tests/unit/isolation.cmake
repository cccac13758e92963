# The tests' own surroundings: throw-away folders and no secret store.
find_package(Qt6 REQUIRED COMPONENTS DBus)
vesk_test(NAME isolation_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/isolation_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/gtest_qt_main.cpp
  LIBS vesk_app_core Qt6::DBus)
