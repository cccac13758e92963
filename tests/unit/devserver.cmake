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
vesk_test(NAME devserver_id_token_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_id_token_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
# The listener over real loopback HTTP, in this process: time and size
# bounds, connection caps, header checks and the test hooks' gate.
vesk_test(NAME devserver_guard_test LABEL unit GTEST
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devserver_guard_test.cpp
  LIBS vesk_devserver_lib GTest::gtest_main)
