# The devserver's own helpers: number text, JSON writing, "#" escaping,
# assertion checks, stream plans, the SSE reader and the SQLite store.
vesk_test(NAME devserver_helpers_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_helpers_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
vesk_test(NAME devserver_jwt_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_jwt_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
vesk_test(NAME devserver_store_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_store_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
vesk_test(NAME devserver_upstream_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_upstream_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
